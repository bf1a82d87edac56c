// The results sheet to print and sign, and the fingerprint that ties a signed paper to the
// results file it was made with.
#include "results_sheet.h"

#include "judge_cards.h"
#include "spreadsheets.h"

#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>

namespace benchpad::server {

namespace {

// All five HTML-special characters are replaced, so the result can go into element text and into
// double-quoted attributes alike. Every other byte, UTF-8 included, is copied through unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The rule as the sheet states it, in full, so a reader can check a result by hand.
std::string rule_sentence(const Category& category) {
    // With highest "10", TrimmedMean, trim 1, decimals 2 and weight_text "0.5", this gives "每位评委满分
    // 10；去掉 1 个最高分和 1 个最低分后取平均，四舍五入保留 2 位小数；计入总分 ×0.5".
    std::string words = "每位评委满分 " + category.highest + "；";
    switch (category.rule) {
    case ResultRule::Mean:
        words += "全部评分取平均";
        break;
    case ResultRule::TrimmedMean:
        words += "去掉 " + std::to_string(category.trim) + " 个最高分和 " +
                 std::to_string(category.trim) + " 个最低分后取平均";
        break;
    case ResultRule::Sum:
        words += "全部评分求和";
        break;
    }
    words += "，四舍五入保留 " + std::to_string(category.decimals) + " 位小数";
    // A weight equal to Decimal{1, 0} adds no clause. The ranking header applies the same test
    // before showing "×weight".
    if (!(category.weight == Decimal{1, 0})) words += "；计入总分 ×" + category.weight_text;
    return words;
}

// Columns a sheet's widest table needs beyond the contestant's name.
std::size_t widest_columns(const Roster& roster) {
    // Each score table needs one column per judge, plus result and rank. The ranking table needs
    // one column per category, plus rank and total, plus awards when tiers exist. For example, 9
    // judges give 11 columns, which makes the sheet landscape.
    const std::size_t awards = roster.awards.empty() ? 0 : 1;
    return std::max(roster.judges.size() + 2, roster.categories.size() + 2 + awards);
}

constexpr const char* kStyle = R"(
* { box-sizing: border-box; }
body { margin: 0; font-family: "Noto Sans CJK SC", "Source Han Sans SC", "Microsoft YaHei",
  sans-serif; color: #000; background: #fff; font-size: 10pt; line-height: 1.35; }
header.sheet { display: flex; align-items: flex-start; gap: 6mm; margin-bottom: 4mm; }
header.sheet .heading { flex: 1; }
h1 { font-size: 17pt; margin: 0 0 1mm; }
h1 .kind { font-size: 13pt; font-weight: normal; margin-left: 3mm; }
.facts { margin: 0; color: #222; }
.fingerprint { text-align: center; font-size: 8.5pt; }
.fingerprint svg { width: 24mm; height: 24mm; display: block; margin: 0 auto 1mm; }
.fingerprint .code { font-family: "DejaVu Sans Mono", monospace; font-size: 10pt;
  font-weight: bold; letter-spacing: 0.3mm; }
h2 { font-size: 12.5pt; margin: 5mm 0 1.5mm; }
table { border-collapse: collapse; width: 100%; margin-bottom: 3mm; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
th, td { border: 0.25mm solid #444; padding: 0.6mm 1mm; text-align: center;
  vertical-align: middle; }
th { background: #e8e8e8; font-weight: bold; }
thead tr.caption th { background: #fff; border: none; text-align: left; font-size: 10.5pt;
  padding: 0 0 1mm; font-weight: normal; }
thead tr.caption .name { font-weight: bold; font-size: 11pt; margin-right: 3mm; }
td.who { text-align: left; word-break: break-all; }
table.scores td.who { min-width: 30mm; }
th.narrow, td.rank { white-space: nowrap; }
th.judge { font-weight: bold; }
td.total, td.result { font-weight: bold; }
td.award { font-weight: bold; white-space: nowrap; }
.dropped { color: #555; }
.missing { color: #888; }
th .judge-name { display: block; font-weight: normal; font-size: 0.85em; line-height: 1.15; }
.legend { font-size: 8.5pt; color: #222; margin: 0 0 3mm; }
section.category { break-inside: avoid; margin-top: 5mm; }
section.signatures { break-inside: avoid; margin-top: 6mm; }
.signature-grid { display: grid; grid-template-columns: repeat(var(--signers), 1fr);
  column-gap: 8mm; row-gap: 7mm; margin-top: 4mm; }
.signature { display: flex; align-items: flex-end; gap: 2mm; white-space: nowrap; }
.signature .line { flex: 1; border-bottom: 0.3mm solid #000; height: 7mm; min-width: 25mm; }
.chief { margin-top: 9mm; display: flex; gap: 12mm; }
.chief .signature { flex: 1; font-weight: bold; }
)";

} // namespace

// EVP_Digest hashes the exported bytes exactly as given, so the fingerprint only matches the very
// same file content. A failed digest, or one shorter than six bytes, throws.
std::string results_fingerprint(std::string_view results_export) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(results_export.data(), results_export.size(), digest, &length, EVP_sha256(),
                   nullptr) != 1 ||
        length < 6) {
        throw std::runtime_error("cannot compute SHA-256");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 6; ++i) {
        // A dash goes before bytes 2 and 4, so six bytes become "xxxx-xxxx-xxxx" with two hex
        // digits per byte, high nibble first.
        if (i > 0 && i % 2 == 0) text += '-';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

// Dashes, spaces and tabs are skipped, and any other non-hex character makes the result empty.
// "3F2A 9B1C-0D4E" becomes "3f2a9b1c0d4e", which has no dashes, unlike the output of
// results_fingerprint. Anything other than exactly twelve digits also gives empty.
std::string typed_fingerprint(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c == '-' || c == ' ' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits.size() == 12 ? digits : std::string();
}

// Tier counts add up cumulatively in a long long. With tiers of 1, 2 and 3, rank 1 gets the first
// tier, ranks 2–3 the second and 4–6 the third, while rank 7 gets nothing.
std::optional<std::string> award_for(const Roster& roster, std::optional<int> rank) {
    if (!rank) return std::nullopt;
    long long covered = 0;
    for (const auto& tier : roster.awards) {
        covered += tier.count;
        if (*rank <= covered) return tier.name;
    }
    return std::nullopt;
}

std::string results_sheet_html(const Roster& roster, const Results& results,
                               const SheetFacts& facts) {
    // Past eight judges (or as many result columns) a portrait page cuts the scores too fine.
    const bool landscape = widest_columns(roster) > 10;
    // An empty roster title falls back to "比赛成绩" in the document title, the heading and the
    // signature section.
    const std::string title = roster.title.empty() ? "比赛成绩" : roster.title;
    // The @page margin boxes put the fingerprint bottom-left, the page count in the centre and
    // made_at bottom-right on every printed page. The orientation chosen above sets the page size.
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>" +
                       escaped(title) + " 成绩单</title>\n<style>\n@page { size: A4 " +
                       (landscape ? "landscape" : "portrait") +
                       "; margin: 12mm 10mm 14mm;\n"
                       "  @bottom-left { content: \"成绩指纹 " +
                       facts.fingerprint +
                       "\"; font-size: 8pt; font-family: monospace; }\n"
                       "  @bottom-center { content: \"第 \" counter(page) \" 页，共 \" "
                       "counter(pages) \" 页\"; font-size: 8.5pt; }\n"
                       "  @bottom-right { content: \"打印于 " +
                       escaped(facts.made_at) + "\"; font-size: 8pt; }\n}\n" + kStyle;
    // More than twelve judge columns get a smaller font in the score tables.
    if (roster.judges.size() > 12) html += "table.scores { font-size: 8.5pt; }\n";
    html += "</style>\n</head>\n<body class=\"" +
            std::string(landscape ? "landscape" : "portrait") + "\">\n";

    // The heading, with the fingerprint beside it.
    html += "<header class=\"sheet\">\n<div class=\"heading\">\n<h1>" + escaped(title) +
            "<span class=\"kind\">成绩单</span></h1>\n<p class=\"facts\">";
    // Date and place appear only when set, each followed by a full-width space. The judge and
    // contestant counts always appear.
    std::string facts_line;
    if (!roster.date.empty()) facts_line += "日期：" + escaped(roster.date) + "　";
    if (!roster.place.empty()) facts_line += "地点：" + escaped(roster.place) + "　";
    facts_line += "评委 " + std::to_string(roster.judges.size()) + " 位　参赛者 " +
                  std::to_string(roster.contestants.size()) + " 名";
    html += facts_line + "</p>\n</div>\n<div class=\"fingerprint\" id=\"fingerprint\">" +
            qr_svg(facts.fingerprint) + "<div>成绩指纹</div><div class=\"code\">" +
            facts.fingerprint + "</div></div>\n</header>\n";

    // The ranking.
    const std::size_t columns = roster.categories.size() + 3 + (roster.awards.empty() ? 0 : 1);
    // `columns` counts rank, name, one column per category, total, and award when tiers exist, so
    // the caption cell spans the whole ranking table.
    html += "<section class=\"ranking\">\n<table class=\"ranking\" id=\"ranking\">\n<thead>\n"
            "<tr class=\"caption\"><th colspan=\"" +
            std::to_string(columns) +
            "\"><span class=\"name\">总成绩</span>总分为各项得分乘以权重后相加，"
            "四舍五入保留 " +
            std::to_string(results.total_decimals) +
            " 位小数；总分相同名次相同</th></tr>\n<tr><th>名次</th><th>参赛者</th>";
    for (const auto& category : roster.categories) {
        html += "<th>" + escaped(category.name);
        if (!(category.weight == Decimal{1, 0}))
            html += "<span class=\"judge-name\">×" + escaped(category.weight_text) + "</span>";
        html += "</th>";
    }
    html += "<th>总分</th>";
    if (!roster.awards.empty()) html += "<th>奖项</th>";
    html += "</tr>\n</thead>\n<tbody>\n";
    // Rows follow results.ranking, whose entries are indices into results.contestants.
    for (const auto index : results.ranking) {
        const auto& contestant = results.contestants[index];
        html += "<tr><td class=\"rank\">" +
                (contestant.rank ? std::to_string(*contestant.rank) : std::string("—")) +
                "</td><td class=\"who\">" + escaped(contestant.name) + "</td>";
        for (const auto& cell : contestant.categories) {
            // Result cells follow contestant.categories in order, so they sit under the roster's
            // category headers. "※" marks a result resting on fewer judges than asked, as
            // short_of_judges reports, and a missing result shows "—".
            html += "<td class=\"result\">" + (cell.result ? *cell.result : "—") +
                    (cell.short_of_judges() ? "※" : "") + "</td>";
        }
        html += "<td class=\"total\">" + contestant.total.value_or("—") + "</td>";
        if (!roster.awards.empty())
            html += "<td class=\"award\">" +
                    escaped(award_for(roster, contestant.rank).value_or("")) + "</td>";
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n";
    // The legend lists the tiers in roster order, the same order award_for walks them.
    if (!roster.awards.empty()) {
        html += "<p class=\"legend\">奖项：";
        bool first = true;
        for (const auto& tier : roster.awards) {
            html +=
                (first ? "" : "，") + escaped(tier.name) + " " + std::to_string(tier.count) + " 名";
            first = false;
        }
        html += "（名次相同者获同一奖项）</p>\n";
    }
    html += "<p class=\"legend\">“—”为空缺：尚无评分，或去掉最高最低分所需的评分不足。"
            "※ 评分的评委少于应评的评委。</p>\n</section>\n";

    // Each category, judge by judge, in the order the contestants were scored.
    for (std::size_t k = 0; k < roster.categories.size(); ++k) {
        const Category& category = roster.categories[k];
        // data-category is 1-based. The caption spans the name column, one column per judge, and
        // the result and rank columns.
        html += "<section class=\"category\">\n<table class=\"scores\" data-category=\"" +
                std::to_string(k + 1) + "\">\n<thead>\n<tr class=\"caption\"><th colspan=\"" +
                std::to_string(roster.judges.size() + 3) + "\"><span class=\"name\">" +
                escaped(category.name) + "</span>" + escaped(rule_sentence(category)) +
                "</th></tr>\n<tr><th rowspan=\"2\" class=\"who\">参赛者</th><th colspan=\"" +
                std::to_string(roster.judges.size()) +
                "\">评委</th><th rowspan=\"2\" class=\"narrow\">得分</th><th rowspan=\"2\" "
                "class=\"narrow\">名次</th></tr>\n<tr>";
        for (const auto& judge : roster.judges) {
            html += "<th class=\"judge\">" + std::to_string(judge.number) +
                    "<span class=\"judge-name\">" + escaped(judge.name) + "</span></th>";
        }
        html += "</tr>\n</thead>\n<tbody>\n";
        // These rows follow results.contestants, not the ranking order used above.
        for (const auto& contestant : results.contestants) {
            const auto& cell = contestant.categories[k];
            html += "<tr><td class=\"who\">" + escaped(contestant.name) + "</td>";
            // There is one cell per entry of cell.scores, meant to sit under the judge headers in
            // roster order. A missing score shows a grey dash, and a dropped one is wrapped in
            // parentheses.
            for (const auto& score : cell.scores) {
                if (!score.text) {
                    html += "<td class=\"missing\">—</td>";
                } else if (score.dropped) {
                    html += "<td class=\"dropped\">(" + escaped(*score.text) + ")</td>";
                } else {
                    html += "<td>" + escaped(*score.text) + "</td>";
                }
            }
            html += "<td class=\"result\">" + (cell.result ? *cell.result : "—") +
                    (cell.short_of_judges() ? "※" : "") + "</td><td class=\"rank\">" +
                    (cell.rank ? std::to_string(*cell.rank) : std::string("—")) + "</td></tr>\n";
        }
        html += "</tbody>\n</table>\n<p class=\"legend\">";
        // Parentheses appear only under the trimmed-mean rule, so only that rule gets their
        // explanation.
        if (category.rule == ResultRule::TrimmedMean)
            html += "括号内为按规则去掉的分数，不计入得分。";
        html += "“—”为未评分。</p>\n</section>\n";
    }

    // Signatures: every judge, then the chief judge.
    const std::size_t signers = landscape ? 4 : 3;
    // The title again: the page signed may be kept apart from the others.
    html += "<section class=\"signatures\">\n<h2>签名　" + escaped(title) +
            " 成绩单</h2>\n<p class=\"legend\">"
            "以上成绩经核对无误。签名即确认本成绩单与成绩指纹 " +
            facts.fingerprint +
            " 所指的成绩文件一致。</p>\n<div class=\"signature-grid\" style=\"--signers: " +
            std::to_string(signers) + "\">\n";
    // Each judge gets a signature line. The grid wraps them into --signers columns, four in
    // landscape and three in portrait.
    for (const auto& judge : roster.judges) {
        html += "<div class=\"signature\">评委" + std::to_string(judge.number) + " " +
                escaped(judge.name) + "<span class=\"line\"></span></div>\n";
    }
    html += "</div>\n<div class=\"chief\"><div class=\"signature\">裁判长<span "
            "class=\"line\"></span></div><div class=\"signature\">日期<span "
            "class=\"line\"></span></div></div>\n</section>\n</body>\n</html>\n";
    return html;
}

// The fingerprint is taken over results_csv of the same roster and results. A results file
// exported later from unchanged results therefore hashes to the code printed and signed on this
// sheet.
std::string results_sheet(const Roster& roster, const Results& results, std::string made_at) {
    return results_sheet_html(
        roster, results, {results_fingerprint(results_csv(roster, results)), std::move(made_at)});
}

} // namespace benchpad::server
