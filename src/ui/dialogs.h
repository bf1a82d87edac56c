// The terminal's three kinds of message box, on QMessageBox.
#pragma once

#include "terminal.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <vector>

class QMessageBox;

namespace benchpad {

// The caption of notices: the program file's name without folder and without
// everything from its first ".", every letter after the first in lower case.
QString applicationTitle(const QString& programPath);

// Installs Qt's own translations for the locale, so standard button labels follow the
// judge's language. Returns false when Qt ships none for it.
bool installQtTranslations(QTranslator& translator, const QLocale& locale);

class QtDialogs final : public Dialogs {
  public:
    // beforeShow runs before any box opens, so the window behind it is current.
    QtDialogs(QWidget* owner, std::function<void()> beforeShow);

    void notice(const QString& text) override;
    void closeNotice(const QString& text) override;
    bool confirm(const QString& text) override;
    void showError(const QString& text) override;

  private:
    void requireMainThread() const;

    QPointer<QWidget> m_owner;
    std::function<void()> m_beforeShow;
    // Each notice's box while its exec() runs, outermost first: a box opened while another is
    // open returns first.
    std::vector<QMessageBox*> m_openNotices;
};

} // namespace benchpad
