/*
 * Tests a writer that builds a settings XML document one line at a time. A new writer holds only
 * the XML declaration, and each call appends exactly one element line ending in a line feed, in
 * the order the calls are made. Texts go into the output verbatim, enum values become fixed
 * attribute words, and getXml returns the text so far without consuming it.
 */
#include "driver/TableParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Every expected output begins with this line, since a fresh writer already holds it.
const std::wstring declaration = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

using TP = TableParameters;

// One row of the table below: a label for failure traces, a call on a writer, and the single line
// that call must add.
struct LineCase
{
    const char* label;
    std::function<void(TP&)> call;
    std::wstring line; // without its line feed
};

TEST(TableParametersTest, NewWriterHoldsOnlyTheDeclarationLine)
{
    TP writer;
    EXPECT_EQ(writer.getXml(), declaration);
}

TEST(TableParametersTest, EachOperationAppendsExactlyItsLine)
{
    const std::vector<LineCase> cases = {
        {"beginSettings", [](TP& w) { w.beginSettings(); }, L"<Settings>"},
        {"endSettings", [](TP& w) { w.endSettings(); }, L"</Settings>"},
        {"beginPage", [](TP& w) { w.beginPage(L"Параметры"); }, L"<Page Caption=\"Параметры\">"},
        {"endPage", [](TP& w) { w.endPage(); }, L"</Page>"},
        {"beginGroup", [](TP& w) { w.beginGroup(L"Параметры подключения"); },
         L"<Group Caption=\"Параметры подключения\">"},
        {"endGroup", [](TP& w) { w.endGroup(); }, L"</Group>"},
        {"beginParameter number",
         [](TP& w) {
             // beginParameter always writes the open form ending in ">", and masterOperationNone
             // turns into an empty MasterParameterOperation while the other attributes are still
             // written.
             w.beginParameter(L"Model", L"Модель дисплея", TP::typeValueNumber, L"0", L"", TP::masterOperationNone,
                              L"");
         },
         L"<Parameter Name=\"Model\" Caption=\"Модель дисплея\" TypeValue=\"Number\" DefaultValue=\"0\" "
         L"MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">"},
        {"beginParameter string",
         [](TP& w) {
             w.beginParameter(L"COMPort", L"Порт", TP::typeValueString, L"", L"", TP::masterOperationNone, L"");
         },
         L"<Parameter Name=\"COMPort\" Caption=\"Порт\" TypeValue=\"String\" DefaultValue=\"\" "
         L"MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">"},
        {"simpleParameter boolean, equal",
         [](TP& w) {
             // simpleParameter writes the self-closing form ending in " />"; masterOperationEqual
             // becomes the word "Equal".
             w.simpleParameter(L"Log", L"Журнал", TP::typeValueBoolean, L"false", L"Model", TP::masterOperationEqual,
                               L"2");
         },
         L"<Parameter Name=\"Log\" Caption=\"Журнал\" TypeValue=\"Boolean\" DefaultValue=\"false\" "
         L"MasterParameterName=\"Model\" MasterParameterOperation=\"Equal\" MasterParameterValue=\"2\" />"},
        {"parameter open form, not equal",
         [](TP& w) {
             // With the closing flag false, parameter writes the same open form as beginParameter.
             w.parameter(L"A", L"B", TP::typeValueNumber, L"1", false, L"M", TP::masterOperationNotEqual, L"V");
         },
         L"<Parameter Name=\"A\" Caption=\"B\" TypeValue=\"Number\" DefaultValue=\"1\" "
         L"MasterParameterName=\"M\" MasterParameterOperation=\"NotEqual\" MasterParameterValue=\"V\">"},
        {"parameter closed form",
         [](TP& w) {
             // With the flag true, the tag self-closes, and the master name and value still appear
             // even though the operation is None.
             w.parameter(L"A", L"B", TP::typeValueString, L"1", true, L"M", TP::masterOperationNone, L"V");
         },
         L"<Parameter Name=\"A\" Caption=\"B\" TypeValue=\"String\" DefaultValue=\"1\" "
         L"MasterParameterName=\"M\" MasterParameterOperation=\"\" MasterParameterValue=\"V\" />"},
        {"endParameter", [](TP& w) { w.endParameter(); }, L"</Parameter>"},
        {"beginChoiceList", [](TP& w) { w.beginChoiceList(); }, L"<ChoiceList>"},
        {"choiceListItem", [](TP& w) { w.choiceListItem(L"2", L"EPSON (Esc/POS)"); },
         L"<Item Value=\"2\">EPSON (Esc/POS)</Item>"},
        {"endChoiceList", [](TP& w) { w.endChoiceList(); }, L"</ChoiceList>"},
    };
    // Each case gets its own writer, so the whole output must be the declaration followed by
    // exactly that one line.
    for (const LineCase& c : cases) {
        // Labels any failure with the case that produced it.
        SCOPED_TRACE(c.label);
        TP writer;
        c.call(writer);
        EXPECT_EQ(writer.getXml(), declaration + c.line + L"\n");
    }
}

TEST(TableParametersTest, UnknownTypeAndOperationAndEmptyTextsLeaveAllSevenAttributesEmpty)
{
    TP writer;
    // The value 3 is cast into both enums outside the constants used above; the expected text
    // shows the writer leaving TypeValue and MasterParameterOperation empty instead of failing.
    writer.parameter(L"", L"", static_cast<TP::TypeValue>(3), L"", false, L"", static_cast<TP::MasterOperation>(3),
                     L"");
    writer.choiceListItem(L"", L"");
    writer.beginPage(L"");
    EXPECT_EQ(writer.getXml(),
              declaration +
                  L"<Parameter Name=\"\" Caption=\"\" TypeValue=\"\" DefaultValue=\"\" MasterParameterName=\"\" "
                  L"MasterParameterOperation=\"\" MasterParameterValue=\"\">\n"
                  L"<Item Value=\"\"></Item>\n"
                  L"<Page Caption=\"\">\n");
}

TEST(TableParametersTest, TextsAreWrittenUnescaped)
{
    TP writer;
    // Quotes, ampersands and angle brackets are copied as they are, so any escaping must happen
    // before the call.
    writer.beginGroup(L"a \"b\" & <c>");
    writer.choiceListItem(L"/dev/tty&1", L"\"x\" & y");
    EXPECT_EQ(writer.getXml(), declaration + L"<Group Caption=\"a \"b\" & <c>\">\n"
                                             L"<Item Value=\"/dev/tty&1\">\"x\" & y</Item>\n");
}

TEST(TableParametersTest, CallsAreWrittenInCallOrderWithoutNestingChecks)
{
    TP writer;
    // An end tag with no matching begin, and a begin after an end, are both accepted and written
    // in call order.
    writer.endGroup();
    writer.endSettings();
    writer.beginSettings();
    EXPECT_EQ(writer.getXml(), declaration + L"</Group>\n</Settings>\n<Settings>\n");
}

TEST(TableParametersTest, GetXmlKeepsTheTextAndLaterCallsAppend)
{
    TP writer;
    writer.beginSettings();
    // Reading the text does not clear it: a second read gives the same string, and later calls
    // keep appending.
    const std::wstring first = writer.getXml();
    EXPECT_EQ(writer.getXml(), first);
    writer.endSettings();
    EXPECT_EQ(writer.getXml(), first + L"</Settings>\n");
}

TEST(TableParametersTest, CyrillicCaptionsKeepTheirCodePoints)
{
    TP writer;
    writer.beginPage(L"Скорость");
    const std::wstring xml = writer.getXml();
    const std::wstring expected = L"<Page Caption=\"\u0421\u043a\u043e\u0440\u043e\u0441\u0442\u044c\">\n";
    ASSERT_GE(xml.size(), expected.size());
    EXPECT_EQ(xml.substr(xml.size() - expected.size()), expected);
    // The output ends with the soft sign, a quote, ">" and a line feed, so the character four from
    // the end must be U+044C.
    EXPECT_EQ(static_cast<unsigned long>(xml[xml.size() - 4]), 0x044cUL);
}

// A whole settings document as the driver writes it, with one port.
TEST(TableParametersTest, FullDocumentComesOutLineForLine)
{
    // The nesting the driver uses: Settings, Page, Group, Parameter, ChoiceList, Item, with each
    // element closed in reverse order.
    TP w;
    w.beginSettings();
    w.beginPage(L"Параметры");
    w.beginGroup(L"Модель");
    w.beginParameter(L"Model", L"Модель дисплея", TP::typeValueNumber, L"0", L"", TP::masterOperationNone, L"");
    w.beginChoiceList();
    w.choiceListItem(L"0", L"Tavik-1");
    w.endChoiceList();
    w.endParameter();
    w.endGroup();
    w.endPage();
    w.endSettings();
    const std::wstring expected =
        declaration +
        L"<Settings>\n"
        L"<Page Caption=\"Параметры\">\n"
        L"<Group Caption=\"Модель\">\n"
        L"<Parameter Name=\"Model\" Caption=\"Модель дисплея\" TypeValue=\"Number\" DefaultValue=\"0\" "
        L"MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">\n"
        L"<ChoiceList>\n"
        L"<Item Value=\"0\">Tavik-1</Item>\n"
        L"</ChoiceList>\n"
        L"</Parameter>\n"
        L"</Group>\n"
        L"</Page>\n"
        L"</Settings>\n";
    EXPECT_EQ(w.getXml(), expected);
}

} // namespace
