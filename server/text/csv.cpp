// Spreadsheet files: CSV by RFC 4180 and the encodings organisers' files come in.
#include "csv.h"

#include "text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace benchpad::server {

namespace {

int line_of(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Converts in one pass into a buffer that grows on demand; throws NoGb18030 when iconv lacks the
// conversion and NotDecodable with the line of the first byte it cannot decode.
std::string gb18030_to_utf8(std::string_view bytes) {
    iconv_t converter = iconv_open("UTF-8", "GB18030");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw CsvError(CsvFault::NoGb18030, 0, "this system's iconv cannot decode GB18030");
    }
    // Twice the input plus a little is only a first guess; E2BIG below doubles the buffer whenever
    // iconv runs out of room.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in_pointer = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out_pointer = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        // iconv advances both pointers and lowers both counts itself, so the loop needs no
        // bookkeeping of its own on success.
        if (iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) !=
            static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            // Resizing may move the buffer, so the write position is kept as an offset and the
            // pointer rebuilt from it; bytes already converted stay in place.
            const auto used = static_cast<std::size_t>(out_pointer - out.data());
            out.resize(out.size() * 2);
            out_pointer = out.data() + used;
            out_left = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut off at the end): the byte at in_pointer starts it.
        const auto offset = static_cast<std::size_t>(in_pointer - bytes.data());
        iconv_close(converter);
        const int line = line_of(bytes, offset);
        throw CsvError(CsvFault::NotDecodable, line,
                       "line " + std::to_string(line) + ": the file is neither UTF-8 nor GB18030");
    }
    iconv_close(converter);
    // Cuts the unused tail, leaving exactly the converted bytes.
    out.resize(static_cast<std::size_t>(out_pointer - out.data()));
    return out;
}

} // namespace

// Example: a,b becomes "a,b" with the quotes added, and say "hi" becomes "say ""hi""".
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// An empty vector gives just CR LF; empty fields stay empty between their commas.
std::string csv_row(const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += ',';
        row += csv_field(fields[i]);
    }
    row += "\r\n";
    return row;
}

std::string_view encoding_name(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return "UTF-8";
    case TextEncoding::Utf8WithMark:
        return "UTF-8 with BOM";
    case TextEncoding::Gb18030:
        return "GB18030";
    }
    // Reached only for a value outside the three enumerators, which is then named as plain UTF-8.
    return "UTF-8";
}

// The mark is removed before the UTF-8 check, so only the content decides; a file with the UTF-8
// mark but invalid bytes after it is still reported as GB18030.
std::string decode_organiser_text(std::string_view bytes, TextEncoding* found) {
    const bool marked = bytes.starts_with(kUtf8ByteOrderMark);
    if (marked) bytes.remove_prefix(kUtf8ByteOrderMark.size());
    const bool utf8 = is_valid_utf8(bytes);
    std::string text = utf8 ? std::string(bytes) : gb18030_to_utf8(bytes);
    if (found) {
        *found = !utf8 ? TextEncoding::Gb18030
                       : (marked ? TextEncoding::Utf8WithMark : TextEncoding::Utf8);
    }
    // GB18030 has a mark of its own (84 31 95 33), which decodes to the UTF-8 one. A file run
    // through more than one careless tool may carry several; none of them is text.
    std::size_t marks = 0;
    // marks counts bytes, not marks: two leading marks remove 6 bytes.
    while (std::string_view(text).substr(marks).starts_with(kUtf8ByteOrderMark))
        marks += kUtf8ByteOrderMark.size();
    text.erase(0, marks);
    return text;
}

// Walks the text byte by byte, building one field and one record; line counts every LF seen,
// including those inside quoted fields, so records and errors carry the line they start or fail
// on.
std::vector<CsvRecord> parse_csv(std::string_view text, char separator) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    int line = 1;
    record.line = line;
    std::size_t i = 0;
    // Closes the current field into the record, keeps the record only if some field is non-empty,
    // and starts the next record at line, which the caller has already advanced past the LF.
    const auto end_record = [&] {
        record.fields.push_back(std::move(field));
        field.clear();
        const bool blank = std::all_of(record.fields.begin(), record.fields.end(),
                                       [](const std::string& f) { return f.empty(); });
        if (!blank) records.push_back(std::move(record));
        record = CsvRecord{line, {}};
    };
    while (i < text.size()) {
        const char c = text[i];
        // A quote opens a quoted field only where the field is still empty; elsewhere it is
        // refused below.
        if (c == '"' && field.empty()) {
            // Kept so an unclosed quote is reported where it opened rather than at the end of the
            // text.
            const int opened = line;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    throw CsvError(CsvFault::QuoteNotClosed, opened,
                                   "line " + std::to_string(opened) +
                                       ": a quoted field is not closed");
                }
                if (text[i] == '"') {
                    // A doubled quote inside is one literal quote: "a""b" yields a"b.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                field += text[i++];
            }
            // Only a separator, a line break or the end of text may follow the closing quote:
            // "ab"c throws TextAfterQuote.
            if (i < text.size() && text[i] != separator && text[i] != '\n' && text[i] != '\r') {
                throw CsvError(CsvFault::TextAfterQuote, line,
                               "line " + std::to_string(line) +
                                   ": text follows the closing quote of a field");
            }
            continue;
        }
        if (c == '"') {
            throw CsvError(CsvFault::QuoteInsideField, line,
                           "line " + std::to_string(line) +
                               ": a quote inside a field that does not start with one");
        }
        if (c == separator) {
            record.fields.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        } else if (c == '\n') {
            ++line;
            end_record();
            ++i;
        } else {
            field += c;
            ++i;
        }
    }
    // The last record needs no final line break; text ending in LF has already closed its record,
    // so nothing more is added.
    if (!field.empty() || !record.fields.empty()) end_record();
    return records;
}

} // namespace benchpad::server
