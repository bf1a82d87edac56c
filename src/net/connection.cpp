// Connect, write, start the reader and disconnect; the socket itself lives in ClientSocket.
#include "connection.h"

#include "client_socket.h"
#include "line_reader.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace benchpad {

namespace {

void appendUtf8(std::u16string_view text, std::string& out) {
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

std::string encodeLine(std::u16string_view text, TextEncoding encoding) {
    std::string out;
    if (encoding == TextEncoding::Ascii) {
        out.reserve(text.size() + 2);
        for (char16_t c : text)
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    } else {
        out.reserve(text.size() * 3 + 2);
        appendUtf8(text, out);
    }
    out += "\r\n";
    return out;
}

} // namespace

Connection::Connection() = default;

Connection::~Connection() {
    close();
}

void Connection::connectTo(const std::string& host, std::uint16_t port, int timeoutMs) {
    if (isConnected()) throw std::runtime_error("Already connected");
    // A connection the server ended earlier is cleaned up only now.
    close();
    auto socket = std::make_unique<ClientSocket>();
    socket->open(host, port, std::chrono::milliseconds(timeoutMs));
    m_socket = std::move(socket);
    if (onConnected) {
        try {
            onConnected();
        } catch (...) {
            close();
            throw;
        }
    }
}

bool Connection::isConnected() const noexcept {
    return m_socket && m_socket->isOpen();
}

void Connection::writeLine(std::u16string_view text, TextEncoding encoding) {
    if (!m_socket) throw std::runtime_error("Not Connected");
    m_socket->send(encodeLine(text, encoding));
}

void Connection::startReader(Inbox& inbox) {
    if (!isConnected()) throw std::runtime_error("Not Connected");
    if (m_reader) throw std::logic_error("This connection already has a reader");
    m_socket->readerStarting();
    try {
        m_reader = std::make_unique<LineReader>(*m_socket, inbox);
    } catch (...) {
        // A connection nobody reads would look alive forever.
        m_socket->end();
        throw;
    }
}

void Connection::disconnect() noexcept {
    if (!m_socket) return;
    const bool wasOpen = m_socket->end();
    close();
    if (!wasOpen || !onDisconnected) return;
    try {
        onDisconnected();
    } catch (...) {
        // The caller relies on disconnect not throwing; the handler's failure has no one
        // better to go to.
    }
}

void Connection::close() noexcept {
    if (m_socket) m_socket->end(); // wakes the reader if it is blocked in a read
    m_reader.reset();
    m_socket.reset();
}

} // namespace benchpad
