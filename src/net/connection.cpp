// Connect, write, start the reader and disconnect; the socket itself lives in ClientSocket.
#include "connection.h"

#include "client_socket.h"
#include "line_reader.h"
#include "utf8.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace benchpad {

namespace {

std::string encodeLine(std::u16string_view text, TextEncoding encoding) {
    std::string out;
    if (encoding == TextEncoding::Ascii) {
        out.reserve(text.size() + 2);
        for (char16_t c : text)
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    } else {
        out.reserve(text.size() * 3 + 2);
        appendUtf16AsUtf8(text, out);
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
