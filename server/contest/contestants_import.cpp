// Contestants from a spreadsheet, a CSV file or cells pasted from one: the rows read, the column
// of names found by its title, and each name checked with the roster's rules, for the organiser
// to see before anything is taken.
#include "contestants_import.h"

#include "text.h"

#include <algorithm>
#include <array>

namespace benchpad::server {

namespace {

// Titles that say a column holds the contestants, strongest first: a column naming the entry
// itself (a team, a group) wins over one of people's names, which wins over the work's title.
// Compared in their comparable form without blanks, so "姓 名" and "姓名：" are 姓名.
const std::array<std::vector<std::string_view>, 3> kNameTitles = {{
    {"参赛者",     "参赛者名称",  "参赛者姓名",  "参赛队",   "参赛队名", "参赛队名称", "参赛队伍",
     "参赛小组",   "参赛选手",    "参赛单位",    "选手",     "选手姓名", "选手名称",   "队名",
     "队伍",       "队伍名称",    "团队",        "团队名称", "小组",     "小组名称",   "组名",
     "contestant", "contestants", "participant", "team",     "teamname"},
    {"姓名", "名称", "名字", "学生姓名", "name", "names", "fullname"},
    {"作品名称", "作品名", "作品", "节目名称", "节目"},
}};

// Titles of the other columns a contest list usually has. They are never names, but they show
// that the first row holds titles.
const std::vector<std::string_view> kOtherTitles = {
    "序号",     "编号",   "号",    "号码",     "学号",     "工号",     "顺序",     "出场顺序",
    "出场序号", "no",     "no.",   "#",        "id",       "number",   "学校",     "学校名称",
    "班级",     "年级",   "学院",  "院系",     "专业",     "单位",     "所在单位", "工作单位",
    "性别",     "年龄",   "备注",  "指导老师", "指导教师", "辅导老师", "电话",     "联系电话",
    "手机",     "手机号", "邮箱",  "组别",     "类别",     "项目",     "地区",     "队长",
    "成员",     "队员",   "作者",  "school",   "class",    "grade",    "note",     "notes",
    "phone",    "email",  "gender"};

// A title as it is compared: its comparable form, without blanks, a colon at its end or the
// asterisks of a required field, and ASCII letters in lower case.
std::string title_key(std::string_view title) {
    std::string key;
    for (const char c : comparable_name(trim(title))) {
        if (c == ' ' || c == '\t' || c == '*') continue;
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    while (key.ends_with(':'))
        key.pop_back();
    return key;
}

// The tier of a title that names contestants, or none.
std::optional<std::size_t> name_title_tier(std::string_view title) {
    const auto key = title_key(title);
    for (std::size_t tier = 0; tier < kNameTitles.size(); ++tier) {
        if (std::find(kNameTitles[tier].begin(), kNameTitles[tier].end(), key) !=
            kNameTitles[tier].end())
            return tier;
    }
    return std::nullopt;
}

bool is_known_title(std::string_view title) {
    return name_title_tier(title) || std::find(kOtherTitles.begin(), kOtherTitles.end(),
                                               title_key(title)) != kOtherTitles.end();
}

// A number as a 序号 column holds it, full-width digits included.
bool is_number(std::string_view value) {
    return is_keypad_number(fold_typed(trim(value)));
}

std::string cell(const CsvRecord& record, std::size_t column) {
    return column < record.fields.size() ? std::string(trim(record.fields[column])) : "";
}

// Spreadsheet programs quote a copied cell only when it holds a line break or a tab; a quote in
// any other cell is copied as it stands, which CSV's rules refuse. Such text is taken cell by
// cell as it is.
std::vector<CsvRecord> plain_cells(std::string_view text) {
    std::vector<CsvRecord> records;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const auto end = text.find('\n');
        auto row = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (row.ends_with('\r')) row.remove_suffix(1);
        CsvRecord record{line, {}};
        for (;;) {
            const auto tab = row.find('\t');
            record.fields.emplace_back(row.substr(0, tab));
            if (tab == std::string_view::npos) break;
            row.remove_prefix(tab + 1);
        }
        if (std::any_of(record.fields.begin(), record.fields.end(),
                        [](const std::string& field) { return !field.empty(); }))
            records.push_back(std::move(record));
    }
    return records;
}

std::vector<CsvRecord> pasted_cells(std::string_view text) {
    try {
        return parse_csv(text, '\t');
    } catch (const CsvError&) {
        return plain_cells(text);
    }
}

char file_separator(std::string_view text) {
    const auto first_line = text.substr(0, text.find('\n'));
    const auto tabs = std::count(first_line.begin(), first_line.end(), '\t');
    const auto commas = std::count(first_line.begin(), first_line.end(), ',');
    return tabs > commas ? '\t' : ',';
}

// Whether each column's values below the first row are all numbers (and there is one).
std::vector<bool> numbers_below_first(const std::vector<CsvRecord>& records, std::size_t width) {
    std::vector<bool> numbers(width, false);
    for (std::size_t column = 0; column < width; ++column) {
        bool any = false;
        bool all = true;
        for (std::size_t row = 1; row < records.size(); ++row) {
            const auto value = cell(records[row], column);
            if (value.empty()) continue;
            any = true;
            all = all && is_number(value);
        }
        numbers[column] = any && all;
    }
    return numbers;
}

// Titles, when a cell of the first row is a known title or a word above a column of numbers;
// names, when the first row continues a column of numbers; otherwise unsure.
std::optional<bool> first_row_holds_titles(const std::vector<CsvRecord>& records,
                                           std::size_t width) {
    const auto& first = records.front();
    for (const auto& field : first.fields) {
        if (is_known_title(field)) return true;
    }
    const auto numbers = numbers_below_first(records, width);
    bool continues_numbers = false;
    for (std::size_t column = 0; column < width; ++column) {
        if (!numbers[column]) continue;
        const auto value = cell(first, column);
        if (value.empty()) continue;
        if (!is_number(value)) return true;
        continues_numbers = true;
    }
    if (continues_numbers) return false;
    return std::nullopt;
}

std::string column_label(const ImportColumn& column) {
    return "第 " + std::to_string(column.position) + " 列" +
           (column.title.empty() ? "" : "「" + column.title + "」");
}

// For the console, which shows hidden characters as escapes.
std::string column_label_in_english(const ImportColumn& column) {
    return "column " + std::to_string(column.position) +
           (column.title.empty() ? "" : " (" + printable(column.title) + ")");
}

// The column the organiser named: by its title, or else by its position.
std::optional<std::size_t> named_column(const std::vector<ImportColumn>& columns,
                                        std::string_view named) {
    const auto key = title_key(named);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].title.empty() && title_key(columns[i].title) == key) return i;
    }
    const auto text = fold_typed(trim(named));
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto position = static_cast<std::size_t>(std::stoi(text));
    if (position < 1 || position > columns.size()) return std::nullopt;
    return position - 1;
}

void choose_column(ContestantsPreview& preview, const ContestantsImportOptions& options) {
    const auto& columns = preview.columns;
    const auto choose = [&](std::size_t index, ColumnChoice choice, std::string why,
                            std::string why_in_english) {
        preview.chosen = index;
        preview.choice = choice;
        preview.why = std::move(why);
        preview.why_in_english = std::move(why_in_english);
    };
    const auto refuse = [&](std::string why, std::string why_in_english) {
        preview.why = std::move(why);
        preview.why_in_english = std::move(why_in_english);
    };
    if (preview.rows == 0) {
        return refuse(preview.has_titles ? "列标题下面没有内容" : "没有内容",
                      preview.has_titles ? "it holds no rows below the titles"
                                         : "it holds no rows");
    }
    if (!options.column.empty()) {
        const auto index = named_column(columns, options.column);
        if (!index) {
            return refuse("没有标题为「" + options.column + "」的列，也没有这个列号（共 " +
                              std::to_string(columns.size()) + " 列）",
                          "no column is titled \"" + printable(options.column) +
                              "\" and there is no such column number (there are " +
                              std::to_string(columns.size()) + " columns)");
        }
        if (columns[*index].numbers_only) {
            return refuse(column_label(columns[*index]) + "只有数字，不能当作名称",
                          column_label_in_english(columns[*index]) +
                              " holds only numbers, which are not names");
        }
        return choose(*index, ColumnChoice::Named, "按指定的" + column_label(columns[*index]),
                      "the column given, " + column_label_in_english(columns[*index]));
    }
    // The strongest title wins; two columns with titles as strong leave the choice to the
    // organiser rather than a guess.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t best = none;
    std::size_t best_tier = none;
    std::size_t rival = none;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].title.empty() || columns[i].numbers_only || columns[i].values == 0) continue;
        const auto tier = name_title_tier(columns[i].title);
        if (!tier) continue;
        if (*tier < best_tier) {
            best = i;
            best_tier = *tier;
            rival = none;
        } else if (*tier == best_tier && rival == none) {
            rival = i;
        }
    }
    if (best != none && rival != none) {
        return refuse(column_label(columns[best]) + "和" + column_label(columns[rival]) +
                          "都像名称列，请指定一列",
                      "both " + column_label_in_english(columns[best]) + " and " +
                          column_label_in_english(columns[rival]) +
                          " could hold the names; give the column");
    }
    if (best != none) {
        return choose(best, ColumnChoice::Title, "按列标题" + column_label(columns[best]),
                      "by its title, " + column_label_in_english(columns[best]));
    }
    // Without a title that says so, the first column that holds more than numbers, unless its
    // title says it holds something else (学校, 备注).
    bool other_text = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].numbers_only || columns[i].values == 0) continue;
        if (!columns[i].title.empty() && is_known_title(columns[i].title)) {
            other_text = true;
            continue;
        }
        return choose(i, ColumnChoice::OnlyText,
                      "没有列标题说明哪列是名称，选了第一个不只有数字的列：" +
                          column_label(columns[i]) + "，请确认",
                      "no title names the column, so the first column that holds more than "
                      "numbers, " +
                          column_label_in_english(columns[i]));
    }
    if (other_text) {
        return refuse("没有姓名、名称、队名等标题的列，其他列的标题说明它们不是名称，请指定名称列",
                      "no column is titled as names (姓名, 名称, 队名, ...) and the others' "
                      "titles say they hold something else");
    }
    refuse("每一列都只有数字或是空的，没有可当作名称的列",
           "every column holds only numbers or nothing, so none can be the names");
}

void check_names(ContestantsPreview& preview, const std::vector<CsvRecord>& records,
                 std::size_t first_data, const ContestantsImportOptions& options) {
    const std::size_t column = *preview.chosen;
    // The comparable forms of the names taken so far, with the line each came from (0: the
    // contest's own) and its name as written.
    struct Taken {
        std::string key;
        int line;
        std::string name;
    };
    std::vector<Taken> taken;
    for (const auto& existing : options.existing)
        taken.push_back({comparable_name(existing), 0, existing});
    for (std::size_t row = first_data; row < records.size(); ++row) {
        const auto& record = records[row];
        ImportedName name{record.line, cell(record, column), {}, {}, {}, {}};
        if (name.name.empty()) {
            bool numbers_only = true;
            for (std::size_t other = 0; other < record.fields.size(); ++other) {
                const auto value = cell(record, other);
                if (!value.empty() && !preview.columns[other].numbers_only) numbers_only = false;
            }
            if (numbers_only) {
                ++preview.unnamed_rows;
                continue;
            }
        }
        name.problem = name_problem_of(name.name, true);
        if (name.problem) {
            name.reason = describe_in_chinese(name.problem);
        } else {
            const auto key = comparable_name(name.name);
            const auto same = std::find_if(taken.begin(), taken.end(),
                                           [&](const Taken& t) { return t.key == key; });
            if (same != taken.end()) {
                name.same_as_line = same->line;
                name.same_as = same->name;
                const std::string earlier = same->line == 0 ? "与已有的参赛者「" + same->name + "」"
                                                            : "与第 " + std::to_string(same->line) +
                                                                  " 行的「" + same->name + "」";
                name.reason =
                    earlier +
                    (same->name == name.name ? "重复" : "只是写法不同（如全角与半角），算作重复");
            } else {
                taken.push_back({key, name.line, name.name});
            }
        }
        preview.names.push_back(std::move(name));
    }
}

} // namespace

std::size_t ContestantsPreview::accepted() const {
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const ImportedName& name) { return name.accepted(); }));
}

ContestantsPreview preview_contestants(std::string_view bytes,
                                       const ContestantsImportOptions& options) {
    ContestantsPreview preview;
    const auto text = decode_organiser_text(bytes, &preview.encoding);
    const bool pasted = options.source == ContestantsSource::Pasted;
    preview.separator = pasted ? '\t' : file_separator(text);
    const auto records = pasted ? pasted_cells(text) : parse_csv(text, preview.separator);
    if (records.empty()) {
        choose_column(preview, options);
        return preview;
    }
    std::size_t width = 0;
    for (const auto& record : records)
        width = std::max(width, record.fields.size());
    preview.has_titles = options.first_row_is_titles.value_or(
        first_row_holds_titles(records, width).value_or(options.titles_when_unsure));
    const std::size_t first_data = preview.has_titles ? 1 : 0;
    preview.rows = records.size() - first_data;
    for (std::size_t index = 0; index < width; ++index) {
        ImportColumn column;
        column.position = index + 1;
        if (preview.has_titles) column.title = cell(records.front(), index);
        column.name_title = name_title_tier(column.title).has_value();
        bool all_numbers = true;
        for (std::size_t row = first_data; row < records.size(); ++row) {
            const auto value = cell(records[row], index);
            if (value.empty()) continue;
            ++column.values;
            all_numbers = all_numbers && is_number(value);
            if (column.samples.size() < kImportSamples) column.samples.push_back(value);
        }
        column.numbers_only = column.values > 0 && all_numbers;
        if (column.numbers_only) {
            column.note = "只有数字（如序号、编号），不会当作名称";
        } else if (column.values == 0) {
            column.note = "这一列没有内容";
        }
        preview.columns.push_back(std::move(column));
    }
    choose_column(preview, options);
    if (preview.chosen) check_names(preview, records, first_data, options);
    return preview;
}

std::string describe_in_chinese(const CsvError& error) {
    const std::string where =
        error.line() > 0 ? "第 " + std::to_string(error.line()) + " 行：" : std::string();
    switch (error.fault()) {
    case CsvFault::NotDecodable:
        return where + "文件既不是 UTF-8 也不是 GB18030 编码，请在表格软件中另存为“CSV UTF-8”";
    case CsvFault::NoGb18030:
        return "这台电脑无法读取 GB18030 编码的文件，请另存为“CSV UTF-8”";
    case CsvFault::QuoteNotClosed:
        return where + "引号没有闭合";
    case CsvFault::TextAfterQuote:
        return where + "引号闭合后还有文字";
    case CsvFault::QuoteInsideField:
        return where + "单元格中间有引号，而单元格不是以引号开头";
    }
    return where + error.what();
}

} // namespace benchpad::server
