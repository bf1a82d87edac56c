// Contestants from a spreadsheet, a CSV file or cells pasted from one: the rows read, the column
// of names found by its title, and each name checked with the roster's rules, for the organiser
// to see before anything is taken.
#pragma once

#include "csv.h"
#include "names.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server {

// A file is CSV (or tab-separated, when its first line says so); pasted cells are always
// separated by tabs, as spreadsheet programs copy them.
enum class ContestantsSource { File, Pasted };

struct ContestantsImportOptions {
    ContestantsSource source = ContestantsSource::File;
    // The column of names as the organiser gave it: its title, or its position counted from 1.
    // Empty: chosen by the titles.
    std::string column;
    // Whether the first row holds the columns' titles; unset: recognised from the rows.
    std::optional<bool> first_row_is_titles;
    // What a first row that is neither plainly titles nor plainly names is taken for.
    bool titles_when_unsure = false;
    // Contestants the contest already has, which no new name may repeat.
    std::vector<std::string> existing;
};

inline constexpr std::size_t kImportSamples = 3;

struct ImportColumn {
    std::size_t position = 0;         // counted from 1
    std::string title;                // empty without a row of titles
    std::vector<std::string> samples; // its first values, at most kImportSamples
    std::size_t values = 0;           // rows that have a value in this column
    // Every value is a number, as in a 序号 column: such a column is never taken as names.
    bool numbers_only = false;
    // Its title says it holds the contestants' names (姓名, 队名, 参赛者, ...).
    bool name_title = false;
    std::string note; // why the column is flagged, in Chinese; empty when it is not
};

enum class ColumnChoice {
    None,     // no column was chosen; the preview says why
    Named,    // the organiser named it
    Title,    // its title says it holds the names
    OnlyText, // no title says so, and it is the first column that holds more than numbers
};

struct ImportedName {
    int line = 0;     // where its row starts in the text, counted from 1
    std::string name; // without leading and trailing blanks
    NameProblem problem;
    // A name that is the same as an earlier one after normalisation: that one's line (0 when it
    // is one of the contest's existing contestants) and its name.
    std::optional<int> same_as_line;
    std::string same_as;
    std::string reason; // why it is refused, in Chinese; empty when it is accepted

    bool accepted() const { return reason.empty(); }
};

struct ContestantsPreview {
    TextEncoding encoding = TextEncoding::Utf8;
    char separator = ',';
    bool has_titles = false;
    std::size_t rows = 0; // below the titles
    std::vector<ImportColumn> columns;
    std::optional<std::size_t> chosen; // index into columns
    ColumnChoice choice = ColumnChoice::None;
    // Why this column, or why none: in Chinese for the page, in English for the console.
    std::string why;
    std::string why_in_english;
    std::vector<ImportedName> names; // the chosen column's, row by row; empty when none is chosen
    // Rows with no name whose other cells are only numbers: the rest of a numbered template.
    std::size_t unnamed_rows = 0;

    std::size_t accepted() const;
};

// Reads the bytes (UTF-8 with or without a byte-order mark, or GB18030) and proposes the names.
// Throws CsvError when the bytes are neither encoding or a file's quote is left open; pasted
// cells whose quotes break CSV's rules are taken as they stand.
ContestantsPreview preview_contestants(std::string_view bytes,
                                       const ContestantsImportOptions& options = {});

// What a CsvError means, in Chinese: "第 3 行：引号没有闭合".
std::string describe_in_chinese(const CsvError& error);

} // namespace benchpad::server
