// The one shape of the terminal's errors: an exact message for a person, in UTF-16 as shown.
#pragma once

#include <QString>

#include <stdexcept>

namespace benchpad {

// message() is exact; what() is its UTF-8 form, which a NUL from the server would cut short.
// The tag keeps errors from different sources apart, so each can be caught on its own.
template <typename Source> class ShownError : public std::runtime_error {
  public:
    explicit ShownError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

  private:
    QString m_message;
};

} // namespace benchpad
