// The About box: the application title and version, an optional comment, the notice and place
// lines, and two links (mail and web page) that open with the desktop's handlers. Shown modal, or
// modeless and above all other windows; it can hide itself after a delay. One form at a time:
// Instance() loads it, closing it in any way unloads it (the object is deleted soon after).
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QFrame;
class QLabel;
class QPixmap;
class QPushButton;
class QTimer;

constexpr int AboutVersionMajor = 2;
constexpr int AboutVersionMinor = 1;
constexpr int AboutVersionRevision = 14;
inline const QString AboutNoticePrefix = QStringLiteral("Copyright (C) ");
inline const QString AboutPlace = QStringLiteral("Free software for the Linux desktop");
inline const QString AboutEmail = QStringLiteral("taluvo@example.org");
inline const QString AboutWeb = QStringLiteral("https://taluvo.example.org/");

// The author's name, spelled out from its table of character codes.
QString AuthorName();
// major.minor, then .revision unless minor and revision are both 0.
QString VersionText(int major, int minor, int revision);

class fabout : public QDialog {
    Q_OBJECT
  public:
    // The loaded form, loading it (Form_Load) when there is none.
    static fabout* Instance();
    // The loaded form or null; never loads.
    static fabout* LoadedForm();

    // Composes the text, sets the picture (the information sign when `hIcon` is null), starts the
    // auto-hide timer when Interval > 0, sounds the information signal, then shows the box: modeless
    // and top-most, or modal (returns when it has closed).
    void About(const QString& comment, const QPixmap* hIcon);

    std::int32_t Interval() const;
    void setInterval(std::int32_t New_Interval); // kept within the timer's 0 to 65535 ms
    bool Modeless() const { return Modeless_; }
    void setModeless(bool NewValue) { Modeless_ = NewValue; }
    bool Loaded() const { return Loaded_; }

    // --- controls, named as the form's design names them
    QFrame* Frame1 = nullptr;
    QLabel* imgIcon = nullptr;
    QLabel* lblAbout = nullptr;
    QLabel* lblmailto = nullptr;
    QLabel* lblweb = nullptr;
    QPushButton* btnOK = nullptr;
    QTimer* TimerHide = nullptr;

    // The composed text as the label holds it (carriage returns as line breaks).
    QString AboutText() const { return aboutText_; }

  public slots:
    void reject() override; // every way of closing ends here: OK, Enter, Esc, the timer, the close box

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    fabout();
    void Form_Load();
    void lblmailto_MouseMove();
    void lblweb_MouseMove();
    void Frame1_MouseMove();
    void TimerHide_Timer();
    QString TextBesideLinks(const QString& composed) const;
    void LayOut();
    void ApplyThemeColours();

    mutable std::int32_t Interval_ = 0; // reading Interval copies the timer's back
    bool Modeless_ = false;
    bool Loaded_ = false;
    QString aboutText_;
};
