/*
 * Builds printable judges' cards as one HTML document, each card holding a QR code of the judge's
 * link, the judge's number and name, an optional Wi-Fi step and the link as text. qr_rows encodes
 * a text with libqrencode into rows of '0' and '1'. qr_svg turns those rows into an SVG of unit
 * squares inside a quiet margin. judge_cards_html escapes every text it places and groups the
 * cards into sheets of kCardsPerPage.
 */
#include "judge_cards.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace benchpad::server {

namespace {

// Replaces the five characters that could end an attribute or start markup, so names, Wi-Fi names
// and links print as written. Every other byte, including UTF-8 sequences, passes through
// unchanged.
std::string html_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Modules of white round the code that a reader needs to find it.
constexpr int kQuietZone = 4;

} // namespace

// Version 0 lets libqrencode pick the smallest version that fits, and a null result means the text
// could not be encoded. Only bit 0 of each data byte marks a dark module.
std::vector<std::string> qr_rows(const std::string& text) {
    // Medium error correction: a card that is creased or smudged still scans.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) throw std::runtime_error("cannot make a QR code of a link this long");
    const int width = code->width;
    std::vector<std::string> rows(static_cast<std::size_t>(width), std::string(width, '0'));
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if (code->data[y * width + x] & 1) rows[y][x] = '1';
        }
    }
    return rows;
}

std::string qr_svg(const std::string& text) {
    const auto rows = qr_rows(text);
    // A code 25 modules wide gets a view box of 25 + 2 × 4 = 33 units, so the margin scales with
    // the printed size.
    const int size = static_cast<int>(rows.size()) + 2 * kQuietZone;
    std::string path;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == '1') {
                // Each dark module becomes one 1×1 square shifted by the quiet zone: module (0,0)
                // becomes "M4 4h1v1h-1z".
                path += "M" + std::to_string(x + kQuietZone) + " " +
                        std::to_string(y + kQuietZone) + "h1v1h-1z";
            }
        }
    }
    const std::string box = std::to_string(size);
    // crispEdges keeps adjacent squares from showing antialiased seams. The white rectangle makes
    // the quiet zone white even on a coloured background.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + box + " " + box +
           "\" shape-rendering=\"crispEdges\" role=\"img\"><rect width=\"" + box + "\" height=\"" +
           box + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

std::string judge_cards_html(const std::vector<JudgeCard>& cards) {
    // Each sheet is an A4 page of its own: two columns of four cards of a fixed height, so the
    // page holds eight whatever the names, and a ninth card starts the next page.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>评委卡</title>\n<style>\n"
        "@page { size: A4; margin: 10mm; }\n"
        "* { box-sizing: border-box; }\n"
        // On screen, as it will print: inside the page's margins.
        "@media screen { body { padding: 10mm; } }\n"
        "body { margin: 0; font-family: \"Noto Sans CJK SC\", \"Microsoft YaHei\", sans-serif; "
        "color: #000; background: #fff; }\n"
        ".sheet { width: 190mm; display: grid; grid-template-columns: 1fr 1fr; "
        "grid-auto-rows: 66mm; gap: 3mm; break-after: page; }\n"
        ".sheet:last-child { break-after: auto; }\n"
        ".card { border: 0.4mm dashed #555; padding: 4mm; overflow: hidden; break-inside: avoid; "
        "display: grid; grid-template-columns: 38mm minmax(0, 1fr); "
        "grid-template-rows: minmax(38mm, auto) auto; gap: 2mm 4mm; align-content: center; "
        "align-items: center; }\n"
        ".card svg { width: 38mm; height: 38mm; display: block; }\n"
        ".text { min-width: 0; overflow: hidden; }\n"
        ".card h1 { font-size: 3.2mm; font-weight: normal; color: #444; margin: 0 0 1mm; }\n"
        ".who { font-size: 5.6mm; font-weight: bold; line-height: 1.25; margin-bottom: 2mm; "
        "overflow-wrap: anywhere; max-height: 14mm; overflow: hidden; }\n"
        ".steps { margin: 0; padding-left: 4.5mm; font-size: 3.2mm; line-height: 1.45; }\n"
        ".steps.single { list-style: none; padding-left: 0; }\n"
        ".wifi b { display: block; font-size: 4.2mm; overflow-wrap: anywhere; }\n"
        ".foot { grid-column: 1 / -1; min-width: 0; }\n"
        ".link { font-family: monospace; font-size: 2.4mm; word-break: break-all; "
        "margin: 0 0 1mm; }\n"
        ".note { font-size: 2.6mm; color: #333; margin: 0; }\n"
        "</style>\n</head>\n<body>\n";
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto& card = cards[i];
        // A new sheet opens every kCardsPerPage cards, and the previous sheet is closed first. The
        // check after the loop closes the last sheet only if one was opened, so an empty list
        // gives an empty body.
        if (i % kCardsPerPage == 0) {
            if (i != 0) html += "</div>\n";
            html += "<div class=\"sheet\">\n";
        }
        html += "<section class=\"card\" data-judge=\"" + std::to_string(card.judge) + "\">\n" +
                qr_svg(card.link) +
                "\n<div class=\"text\">\n<h1>评委卡</h1>\n<div class=\"who\">评委 " +
                std::to_string(card.judge) + "　" + html_escaped(card.name) +
                "</div>\n<ol class=\"steps" + (card.wifi.empty() ? std::string(" single") : "") +
                "\">\n";
        if (!card.wifi.empty()) {
            html +=
                "<li class=\"wifi\">手机连接 Wi-Fi：<b>" + html_escaped(card.wifi) + "</b></li>\n";
        }
        html +=
            "<li>扫描二维码，打开评分页面</li>\n</ol>\n</div>\n<div class=\"foot\">\n"
            "<p class=\"link\">" +
            html_escaped(card.link) +
            "</p>\n<p class=\"note\">此链接就是您的密码，请勿转给他人；遗失请立即告诉组织者。</p>\n"
            "</div>\n</section>\n";
    }
    if (!cards.empty()) html += "</div>\n";
    html += "</body>\n</html>\n";
    return html;
}

} // namespace benchpad::server
