// Spreadsheet files: CSV by RFC 4180 and the encodings organisers' files come in.
#pragma once

#include "error.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

// What is wrong with an organiser's file, so that a page can say it in the organiser's language.
enum class CsvFault { NotDecodable, NoGb18030, QuoteNotClosed, TextAfterQuote, QuoteInsideField };

class CsvError : public Error<struct CsvErrorSource> {
  public:
    // line 0: the fault is not on one line.
    CsvError(CsvFault fault, int line, const std::string& what)
        : Error(what), m_fault(fault), m_line(line) {}
    CsvFault fault() const { return m_fault; }
    int line() const { return m_line; }

  private:
    CsvFault m_fault;
    int m_line;
};

// Spreadsheet programs take a file as UTF-8 only when it starts with this mark.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The field as it must stand in a row: in double quotes, inner quotes doubled, when it holds a
// comma, a quote, a CR or an LF; otherwise unchanged.
std::string csv_field(std::string_view text);
// The fields joined by commas, ending in CR LF.
std::string csv_row(const std::vector<std::string>& fields);

// How an organiser's file was written, so the organiser can check the server read it as meant.
enum class TextEncoding { Utf8, Utf8WithMark, Gb18030 };
// "UTF-8", "UTF-8 with BOM", "GB18030".
std::string_view encoding_name(TextEncoding encoding);

// Organisers' files are UTF-8, with or without the mark, or GB18030 as spreadsheet programs in
// China save them. Valid UTF-8 is taken as UTF-8; anything else is decoded as GB18030. Returns
// UTF-8 without a mark, and what was found in *found when given; throws CsvError naming the line
// (counted from 1) of the first byte that is neither.
std::string decode_organiser_text(std::string_view bytes, TextEncoding* found = nullptr);

struct CsvRecord {
    int line = 0; // where the record starts, counted from 1
    std::vector<std::string> fields;
};

// Reads UTF-8 CSV text: fields separated by commas, records by CR LF or LF, a quoted field may
// hold commas, doubled quotes and line breaks. Records whose fields are all empty are skipped.
// Throws CsvError naming the line of a quote left open or a quote inside an unquoted field.
// Cells copied from a spreadsheet are the same with a tab as the separator.
std::vector<CsvRecord> parse_csv(std::string_view text, char separator = ',');

} // namespace benchpad::server
