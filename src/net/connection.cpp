// Connect, write, start the reader and disconnect; the socket itself lives in Session.
#include "connection.h"

#include "MyThread.h"
#include "session.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace benchpad {

namespace {

void AppendUtf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool pair = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                              text[i + 1] <= 0xDFFF;
            if (pair) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            } else {
                c = 0xFFFD; // a lone surrogate has no UTF-8 form
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::string EncodeLine(std::u16string_view text, TextEncoding encoding) {
    std::string out;
    if (encoding == TextEncoding::Ascii) {
        out.reserve(text.size() + 2);
        for (char16_t c : text)
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    } else {
        out.reserve(text.size() * 3 + 2);
        AppendUtf8(text, out);
    }
    out += "\r\n";
    return out;
}

} // namespace

Connection::Connection() = default;

Connection::~Connection() {
    if (session_) session_->End();
}

void Connection::Connect(const std::string& host, std::uint16_t port, int timeout_ms) {
    if (Connected()) throw std::runtime_error("Already connected");
    auto session = std::make_shared<Session>();
    session->Open(host, port, std::chrono::milliseconds(timeout_ms));
    // An earlier session that a reader still holds stays with that reader; dropping our share
    // neither closes it nor touches the reader.
    session_ = std::move(session);
    if (OnConnected) {
        try {
            OnConnected();
        } catch (...) {
            session_->End();
            session_.reset();
            throw;
        }
    }
}

bool Connection::Connected() const noexcept {
    return session_ && session_->IsOpen();
}

void Connection::WriteLn(std::u16string_view text, TextEncoding encoding) {
    if (!session_) throw std::runtime_error("Not Connected");
    session_->Send(EncodeLine(text, encoding));
}

void Connection::StartReader(std::shared_ptr<Inbox> inbox) {
    if (!Connected()) throw std::runtime_error("Not Connected");
    if (!session_->ClaimReader()) throw std::logic_error("This connection already has a reader");
    try {
        TMainThread::Start(session_, std::move(inbox));
    } catch (...) {
        // A connection nobody reads would look alive forever.
        session_->End();
        throw;
    }
}

void Connection::Disconnect() noexcept {
    const std::shared_ptr<Session> session = std::move(session_);
    session_.reset();
    if (!session || !session->End()) return;
    if (OnDisconnected) {
        try {
            OnDisconnected();
        } catch (...) {
            // The caller relies on Disconnect not throwing; the handler's failure has no one
            // better to go to.
        }
    }
}

} // namespace benchpad
