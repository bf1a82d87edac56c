// Fuzz target: an organiser's file of arbitrary bytes through the encoding decoder and the CSV
// reader.
#include "csv.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace benchpad::server;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool AllEmpty(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const auto& f) { return f.empty(); });
}

// Records read back from what the exports write hold the same fields.
void CheckCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    try {
        records = parse_csv(text);
    } catch (const CsvError&) {
        return;
    }
    std::string written;
    int line = 0;
    for (const auto& record : records) {
        Check(!AllEmpty(record.fields)); // blank records are skipped
        Check(record.line > line);       // in order, each on a line of its own
        line = record.line;
        written += csv_row(record.fields);
    }
    const auto again = parse_csv(written);
    Check(again.size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        Check(again[i].fields == records[i].fields);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckCsv(bytes);

    std::string text;
    try {
        text = decode_organiser_text(bytes);
    } catch (const CsvError&) {
        return 0;
    }
    Check(is_valid_utf8(text));
    Check(!text.starts_with(kUtf8ByteOrderMark));
    // UTF-8 is taken as it is, less the marks in front.
    std::string_view utf8 = bytes;
    if (is_valid_utf8(utf8)) {
        while (utf8.starts_with(kUtf8ByteOrderMark))
            utf8.remove_prefix(kUtf8ByteOrderMark.size());
        Check(text == utf8);
    }
    CheckCsv(text);
    return 0;
}
