/*
 * Builds the settings document as text in one wide string stream. The constructor writes the XML
 * declaration, and every later call appends exactly one line, so the document's nesting is the
 * order in which the caller pairs begin and end calls; the writer keeps no record of what is open.
 * parameter writes all seven attributes each time, empty ones included, and either self-closes the
 * element or leaves it open for a choice list and endParameter. getXml can be called at any point
 * and returns everything appended so far.
 */
#include "driver/TableParameters.h"

#include <ostream>

namespace {

// Maps the type to the attribute text the host reads; for example typeValueNumber writes
// TypeValue="Number".
const wchar_t* typeValueText(TableParameters::TypeValue typeValue)
{
    switch (typeValue) {
    case TableParameters::typeValueString:
        return L"String";
    case TableParameters::typeValueNumber:
        return L"Number";
    case TableParameters::typeValueBoolean:
        return L"Boolean";
    }
    // Unknown types leave the attribute empty rather than guessing one.
    return L"";
}

// masterOperationNone and an unknown value both give an empty text, so a parameter without a
// master condition still writes MasterParameterOperation="".
const wchar_t* masterOperationText(TableParameters::MasterOperation operation)
{
    switch (operation) {
    case TableParameters::masterOperationNone:
        return L"";
    case TableParameters::masterOperationEqual:
        return L"Equal";
    case TableParameters::masterOperationNotEqual:
        return L"NotEqual";
    }
    return L"";
}

} // namespace

TableParameters::TableParameters()
{
    // Written once, in the constructor, so the declaration always comes before anything the other
    // calls append.
    stream << L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << std::endl;
}

void TableParameters::beginSettings()
{
    stream << L"<Settings>" << std::endl;
}

void TableParameters::endSettings()
{
    stream << L"</Settings>" << std::endl;
}

void TableParameters::beginPage(const std::wstring& caption)
{
    stream << L"<Page Caption=\"" << caption << L"\">" << std::endl;
}

void TableParameters::endPage()
{
    stream << L"</Page>" << std::endl;
}

void TableParameters::beginGroup(const std::wstring& caption)
{
    stream << L"<Group Caption=\"" << caption << L"\">" << std::endl;
}

void TableParameters::endGroup()
{
    stream << L"</Group>" << std::endl;
}

void TableParameters::parameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                                const std::wstring& defaultValue, bool close,
                                const std::wstring& masterParameterName, MasterOperation masterOperation,
                                const std::wstring& masterParameterValue)
{
    // Attributes come in this fixed order and each is written even when empty; with close false
    // the element stays open, so children such as a choice list and then endParameter must follow.
    stream << L"<Parameter Name=\"" << name
           << L"\" Caption=\"" << caption
           << L"\" TypeValue=\"" << typeValueText(typeValue)
           << L"\" DefaultValue=\"" << defaultValue
           << L"\" MasterParameterName=\"" << masterParameterName
           << L"\" MasterParameterOperation=\"" << masterOperationText(masterOperation)
           << L"\" MasterParameterValue=\"" << masterParameterValue
           << (close ? L"\" />" : L"\">") << std::endl;
}

void TableParameters::beginParameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                                     const std::wstring& defaultValue, const std::wstring& masterParameterName,
                                     MasterOperation masterOperation, const std::wstring& masterParameterValue)
{
    // Leaves the element open; an endParameter call must close it.
    parameter(name, caption, typeValue, defaultValue, false, masterParameterName, masterOperation,
              masterParameterValue);
}

void TableParameters::simpleParameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                                      const std::wstring& defaultValue, const std::wstring& masterParameterName,
                                      MasterOperation masterOperation, const std::wstring& masterParameterValue)
{
    // Writes a self-closing element, so no endParameter follows it.
    parameter(name, caption, typeValue, defaultValue, true, masterParameterName, masterOperation,
              masterParameterValue);
}

void TableParameters::endParameter()
{
    stream << L"</Parameter>" << std::endl;
}

void TableParameters::beginChoiceList()
{
    stream << L"<ChoiceList>" << std::endl;
}

void TableParameters::choiceListItem(const std::wstring& value, const std::wstring& text)
{
    // The value goes into the attribute and the text into the element content, both exactly as
    // given.
    stream << L"<Item Value=\"" << value << L"\">" << text << L"</Item>" << std::endl;
}

void TableParameters::endChoiceList()
{
    stream << L"</ChoiceList>" << std::endl;
}

std::wstring TableParameters::getXml()
{
    // str() hands back a copy, so two calls return the same text plus whatever was appended in
    // between.
    return stream.str();
}
