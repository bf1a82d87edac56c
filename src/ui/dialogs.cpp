// The terminal's message boxes.
#include "dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QThread>

namespace benchpad {

QString applicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

bool installQtTranslations(QTranslator& translator, const QLocale& locale) {
    if (!translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

QtDialogs::QtDialogs(QWidget* owner, std::function<void()> beforeShow)
    : m_owner(owner), m_beforeShow(std::move(beforeShow)) {}

void QtDialogs::requireMainThread() const {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        throw Failure(QStringLiteral("Messages must be shown in the main UI thread."));
}

namespace {

// Some desktops put Cancel before OK; judges are told OK comes first, so the
// boxes keep that order everywhere.
class OkFirstStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonLayout) return QDialogButtonBox::WinLayout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* okFirstStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new OkFirstStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

int runBox(QMessageBox& box) {
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) buttons->setStyle(okFirstStyle());
    // Modal: the window takes no input meanwhile, but its timers keep ticking in the
    // box's own event loop.
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

} // namespace

void QtDialogs::notice(const QString& text) {
    requireMainThread();
    if (m_beforeShow) m_beforeShow();
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(QCoreApplication::applicationFilePath()),
                    text, QMessageBox::Ok, m_owner);
    box.setEscapeButton(QMessageBox::Ok);
    m_openNotices.push_back(&box);
    const auto closed = qScopeGuard([this] { m_openNotices.pop_back(); });
    runBox(box);
}

void QtDialogs::closeNotice(const QString& text) {
    requireMainThread();
    // done() hides the box at once; its exec() returns only when control gets back to the box's
    // own event loop, so a box already closed can still be listed here.
    for (QMessageBox* box : m_openNotices)
        if (box->isVisible() && box->text() == text) box->done(QMessageBox::Ok);
}

bool QtDialogs::confirm(const QString& text) {
    requireMainThread();
    if (m_beforeShow) m_beforeShow();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, m_owner);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return runBox(box) == QMessageBox::Ok;
}

void QtDialogs::showError(const QString& text) {
    requireMainThread();
    if (m_beforeShow) m_beforeShow();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, m_owner);
    box.setEscapeButton(QMessageBox::Ok);
    runBox(box);
}

} // namespace benchpad
