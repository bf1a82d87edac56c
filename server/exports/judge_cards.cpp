#include "judge_cards.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace benchpad::server {

namespace {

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

std::string qr_svg(const std::string& text) {
    // Medium error correction: a card that is creased or smudged still scans.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) throw std::runtime_error("cannot make a QR code of a link this long");
    const int width = code->width;
    const int size = width + 2 * kQuietZone;
    std::string path;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if (code->data[y * width + x] & 1) {
                path += "M" + std::to_string(x + kQuietZone) + " " +
                        std::to_string(y + kQuietZone) + "h1v1h-1z";
            }
        }
    }
    const std::string box = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + box + " " + box +
           "\" shape-rendering=\"crispEdges\" role=\"img\"><rect width=\"" + box + "\" height=\"" +
           box + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

std::string judge_cards_html(const std::vector<JudgeCard>& cards) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>评委卡</title>\n<style>\n"
        "@page { size: A4; margin: 10mm; }\n"
        "body { margin: 0; font-family: \"Noto Sans CJK SC\", \"Microsoft YaHei\", sans-serif; "
        "color: #000; background: #fff; }\n"
        ".cards { display: grid; grid-template-columns: 1fr 1fr; gap: 6mm; }\n"
        ".card { border: 0.4mm dashed #555; padding: 5mm; break-inside: avoid; "
        "display: flex; flex-direction: column; align-items: center; text-align: center; }\n"
        ".card h1 { font-size: 5mm; margin: 0 0 2mm; }\n"
        ".who { font-size: 7mm; font-weight: bold; margin-bottom: 3mm; }\n"
        ".card svg { width: 55mm; height: 55mm; }\n"
        ".link { font-family: monospace; font-size: 2.6mm; word-break: break-all; margin: 2mm 0; "
        "}\n"
        ".note { font-size: 3mm; color: #333; }\n"
        "</style>\n</head>\n<body>\n<div class=\"cards\">\n";
    for (const auto& card : cards) {
        html += "<section class=\"card\" data-judge=\"" + std::to_string(card.judge) +
                "\">\n<h1>评委卡</h1>\n<div class=\"who\">评委 " + std::to_string(card.judge) +
                "　" + html_escaped(card.name) + "</div>\n" + qr_svg(card.link) +
                "\n<div class=\"link\">" + html_escaped(card.link) +
                "</div>\n<div class=\"note\">用手机扫描二维码，打开您的评分页面。<br>"
                "此链接就是您的密码，请勿转给他人；遗失请立即告诉组织者。</div>\n</section>\n";
    }
    html += "</div>\n</body>\n</html>\n";
    return html;
}

} // namespace benchpad::server
