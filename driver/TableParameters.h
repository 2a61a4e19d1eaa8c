// Writer of the settings document handed to the host: one tag or element
// per line, in the order of the calls. Texts are copied as given; the host
// reads the document as written, so nothing is escaped here.
#pragma once

#include <sstream>
#include <string>

class TableParameters
{
public:
    enum TypeValue : int
    {
        typeValueString = 0,
        typeValueNumber = 1,
        typeValueBoolean = 2
    };

    enum MasterOperation : int
    {
        masterOperationNone = 0,
        masterOperationEqual = 1,
        masterOperationNotEqual = 2
    };

    TableParameters();

    void beginSettings();
    void endSettings();

    void beginPage(const std::wstring& caption);
    void endPage();

    void beginGroup(const std::wstring& caption);
    void endGroup();

    void parameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                   const std::wstring& defaultValue, bool close, const std::wstring& masterParameterName,
                   MasterOperation masterOperation, const std::wstring& masterParameterValue);
    void beginParameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                        const std::wstring& defaultValue, const std::wstring& masterParameterName,
                        MasterOperation masterOperation, const std::wstring& masterParameterValue);
    void simpleParameter(const std::wstring& name, const std::wstring& caption, TypeValue typeValue,
                         const std::wstring& defaultValue, const std::wstring& masterParameterName,
                         MasterOperation masterOperation, const std::wstring& masterParameterValue);
    void endParameter();

    void beginChoiceList();
    void choiceListItem(const std::wstring& value, const std::wstring& text);
    void endChoiceList();

    // The whole text written so far; the writer keeps it and goes on appending.
    std::wstring getXml();

private:
    std::wstringstream stream;
};
