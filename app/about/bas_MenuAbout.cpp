/*
 * Adds the program's own entries to the menu WindowMenu builds and finds them again by the
 * identifier in each action's data; their clicks go through SendSysCommand. ShowAbout and
 * ShowAboutBox load the single About form, set its delay and mode, then hand it the comment that
 * ComposeAboutText lays out. OpenDocument turns the desktop's open result into a message.
 */
#include "app/about/bas_MenuAbout.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/about/WindowMenu.h"
#include "app/about/fabout.h"
#include "app/core/basRecorder.h"
#include "app/resources/Pictures.h"
#include "platform/DesktopUrl.h"

namespace {

constexpr QChar CR(13);

QAction* entryOf(QMenu* menu, int identifier) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->data().toInt() == identifier) return action;
    return nullptr;
}

// Spaces only, as the title and comment rules count them (tabs and line breaks stay).
QString trimSpaces(const QString& text) {
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

} // namespace

void AddSystemMenuItem(QWidget* window, int identifier, const QString& text, bool separatorFirst) {
    QMenu* menu = WindowMenu(window);
    if (!menu) return;
    // Inserting before the entry that already has this identifier appends when there is none.
    QAction* before = entryOf(menu, identifier);
    if (separatorFirst) {
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(before, separator);
    }
    auto* entry = new QAction(text, menu);
    entry->setData(identifier);
    // Qt toggles a checkable entry before `checked` arrives. A marked entry that is clicked
    // arrives false and is set back, so the mark changes only through SetSystemMenuCheck.
    QObject::connect(entry, &QAction::triggered, window, [window, entry](bool checked) {
        // The mark belongs to the window's handling (SetSystemMenuCheck), not to the click.
        if (entry->isCheckable()) entry->setChecked(!checked);
        SendSysCommand(window, entry->data().toInt());
    });
    menu->insertAction(before, entry);
}

void AddSystemSubMenu(QWidget* window, int identifier, const QString& text, bool separatorFirst) {
    QMenu* menu = WindowMenu(window);
    if (!menu) return;
    QAction* before = entryOf(menu, identifier);
    if (separatorFirst) {
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(before, separator);
    }
    // The list's menuAction carries the identifier, so SystemSubMenu finds it; choosing it only
    // opens the list and sends no command.
    auto* list = new QMenu(text, menu);
    QAction* entry = list->menuAction();
    entry->setData(identifier);
    menu->insertAction(before, entry);
}

QMenu* SystemSubMenu(QWidget* window, int identifier) {
    if (!window) return nullptr;
    QAction* entry = entryOf(WindowMenu(window), identifier);
    return entry ? entry->menu() : nullptr;
}

void SetSystemMenuCheck(QWidget* window, int identifier, bool marked) {
    if (!window) return;
    QMenu* menu = WindowMenu(window);
    QAction* entry = entryOf(menu, identifier);
    if (!entry) return;
    // Only a marked entry is checkable, so an unmarked one shows no empty box (as window menus do).
    entry->setCheckable(marked);
    entry->setChecked(marked);
}

void SetSystemMenuEnabled(QWidget* window, int identifier, bool enabled) {
    if (!window) return;
    if (QAction* entry = entryOf(WindowMenu(window), identifier)) entry->setEnabled(enabled);
}

void ShowAbout(QWidget* owner, const QString& comment, long pictureResource, bool modeless,
               const QPixmap* icon) {
    ShowAboutBox(owner, 0, comment, pictureResource, modeless, icon);
}

void ShowAboutBox(QWidget*, float delaySeconds, const QString& comment, long pictureResource, bool modeless,
                  const QPixmap* icon) {
    QPointer<fabout> form = fabout::Instance(); // loads the form when it is not loaded
    form->setModeless(modeless);
    // NaN and infinities give no delay. Seconds round to whole milliseconds (2.5 s gives 2500) and
    // are clamped to the 32-bit range before conversion; setInterval then holds the timer within 0
    // to 65535 ms.
    double milliseconds = std::isfinite(delaySeconds) ? std::nearbyint(1000.0 * double(delaySeconds)) : 0.0;
    form->setInterval(std::int32_t(std::clamp(milliseconds, -2147483648.0, 2147483647.0)));
    // Pending events run first; if the form was deleted meanwhile, the QPointer reads null and
    // nothing is shown.
    QCoreApplication::processEvents();
    if (!form) return;
    // An icon wins over a picture resource. A resource that fails to load passes null, so the form
    // uses its information sign. With neither, the comment is dropped too.
    if (icon) {
        form->About(comment, icon);
    } else if (pictureResource >= 1) {
        const QPixmap picture = LoadResBitmap(pictureResource);
        form->About(comment, picture.isNull() ? nullptr : &picture);
    } else {
        form->About(QString(), nullptr);
    }
}

short CountCarriageReturns(const QString& text) {
    const qsizetype count = text.count(CR);
    return short(std::min<qsizetype>(count, 32767));
}

QString VersionText(int major, int minor, int revision) {
    QString text = QString::number(major) + u'.' + QString::number(minor);
    // Example: (2, 1, 14) gives 2.1.14, (3, 0, 0) gives 3.0, (3, 0, 5) gives 3.0.5.
    if (minor != 0 || revision != 0) text += u'.' + QString::number(revision);
    return text;
}

QString ComposeAboutText(const QString& comment) {
    QString lead, afterTitle, beforeContact;
    // A blank comment, or one starting with a carriage return, is left out and replaced by blank
    // lines. The padding keeps the text at nine lines for a comment of up to three lines. One line
    // gets two breaks and a blank before the contact line, two lines get two breaks, and three or
    // more get one.
    if (trimSpaces(comment).isEmpty() || comment.startsWith(CR)) {
        lead = afterTitle = beforeContact = QString(CR);
    } else {
        const short returns = CountCarriageReturns(comment);
        if (returns >= 2) {
            afterTitle = comment + CR;
        } else {
            afterTitle = comment + CR + CR;
            if (returns == 0) beforeContact = QString(CR);
        }
    }
    const QString version = VersionText(AboutVersionMajor, AboutVersionMinor, AboutVersionRevision);
    QString text = lead;
    text += basRecorder::AppTitle + u' ' + QStringLiteral(" -  version ") + version + CR;
    text += afterTitle;
    text += AboutNoticePrefix + basRecorder::NoticeYears + QStringLiteral(", ") + AuthorName() + CR;
    text += AboutPlace + CR;
    text += beforeContact;
    text += QStringLiteral("for comments or bugs send e-mail to address:") + CR;
    // Blanks hold the places the link labels cover: the e-mail's length plus a twelve-blank gap.
    // On the last line, which ends without a break, they span the web address's length.
    text += QString(AboutEmail.size() + 12, u' ') + QStringLiteral("or check for updates on the web:") + CR;
    text += QString(AboutWeb.size(), u' ');
    return text;
}

QString OpenDocument(QWidget*, const QString& document) {
    // An empty string means the document opened; Failed and any unlisted result fall through to
    // the generic message.
    switch (platform::OpenWithDesktop(document)) {
    case platform::OpenResult::Opened:
        return QString();
    case platform::OpenResult::FileNotFound:
        return QStringLiteral("File not found.");
    case platform::OpenResult::PathNotFound:
        return QStringLiteral("Path not found.");
    case platform::OpenResult::AccessDenied:
        return QStringLiteral("Access denied.");
    case platform::OpenResult::NoAssociation:
        return QStringLiteral("Missing association type of file.");
    case platform::OpenResult::Failed:
        break;
    }
    return QStringLiteral("Generic access file error.");
}
