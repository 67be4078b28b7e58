#include "app/core/WindowState.h"

namespace windowcore {

namespace {

constexpr Mark K = Mark::Keep, I = Mark::On, O = Mark::Off;

struct RowEntry {
    Row row;
    const char* name;
    std::array<Mark, Buttons> marks; // in the order of Button
};

// clang-format off: one row a line, the marks in columns under the buttons' names
//                                       Prev Next Play Pause Back Step Stop Rec Eject Open Close Save
constexpr RowEntry kRows[] = {
    {Row::Closed,      "closed",        {O, O, O, O, O, O, O, K, O, I, O, O}},
    {Row::Opened,      "opened",        {K, K, K, K, K, K, K, K, K, O, I, O}},
    {Row::Ready,       "ready",         {I, I, I, O, K, K, O, O, K, K, K, K}},
    {Row::CdReady,     "cd ready",      {I, I, I, O, K, K, O, O, I, K, K, K}},
    {Row::Playing,     "playing",       {I, I, O, I, K, K, I, O, K, K, K, K}},
    {Row::Resumed,     "resumed",       {K, K, O, I, K, K, I, O, K, K, K, K}},
    {Row::Halted,      "halted",        {K, K, K, O, K, K, O, K, K, K, K, K}},
    {Row::PlayPaused,  "play paused",   {I, I, I, K, K, K, K, O, K, K, K, K}},
    {Row::PlayStopped, "play stopped",  {I, I, I, K, K, K, K, K, K, K, K, K}},
    {Row::Ends,        "ends",          {I, I, K, K, K, K, K, K, K, K, K, K}},
    {Row::FramesOn,    "frames on",     {K, K, K, K, I, I, K, K, K, K, K, K}},
    {Row::FramesOff,   "frames off",    {K, K, K, K, O, O, K, K, K, K, K, K}},
    {Row::FilesLocked, "files locked",  {K, K, K, K, K, K, K, K, K, O, K, O}},
    {Row::Recording,   "recording",     {O, O, O, I, K, K, I, O, K, K, K, K}},
    {Row::TakePaused,  "take paused",   {K, K, K, K, K, K, K, I, K, K, K, I}},
    {Row::TakeStopped, "take stopped",  {K, K, K, K, K, K, K, O, K, K, K, I}},
    {Row::TakeKept,    "take kept",     {K, K, K, O, K, K, O, I, K, K, K, I}},
    {Row::DoorMoving,  "door moving",   {O, O, O, O, K, K, O, O, K, K, K, K}},
    {Row::VideoChosen, "video chosen",  {K, K, K, K, O, O, K, O, O, K, K, K}},
    {Row::WaveChosen,  "wave chosen",   {K, K, K, K, K, K, K, I, O, K, K, K}},
};
// clang-format on
static_assert(std::size(kRows) == RowCount);

const RowEntry& entryOf(Row row) {
    return kRows[int(row)];
}

} // namespace

const std::array<Mark, Buttons>& MarksOf(Row row) {
    return entryOf(row).marks;
}

const char* NameOf(Row row) {
    return entryOf(row).name;
}

ButtonStates Applied(const ButtonStates& before, Row row) {
    ButtonStates after = before;
    const auto& marks = MarksOf(row);
    for (int b = 0; b < Buttons; ++b)
        if (marks[b] != Mark::Keep) after[b] = marks[b] == Mark::On;
    return after;
}

PlayerView ViewOf(const WindowState& state, bool cdMode, bool playLoop) {
    PlayerView view;
    view.hasMedia = cdMode ? state.CdIsOpen : !state.MediaFile.isEmpty();
    view.loopStatus = playLoop ? QStringLiteral("Track") : QStringLiteral("None");
    const QString& now = state.CurrentCommand;
    if (view.hasMedia && (now == QLatin1String("play") || now == QLatin1String("record")))
        view.playbackStatus = QStringLiteral("Playing");
    else if (view.hasMedia && now == QLatin1String("pause"))
        view.playbackStatus = QStringLiteral("Paused");
    else
        view.playbackStatus = QStringLiteral("Stopped");
    const ButtonStates& on = state.ButtonOn;
    view.canGoNext = on[Next];
    view.canGoPrevious = on[Prev];
    // Controllers read CanPlay and CanPause as what the open media allows, not as what the transport
    // allows this moment (they check CanPlay before Stop, too): Play is off while playing and comes
    // back with Pause, and Pause is off while paused and comes back with Play.
    view.canPlay = on[Play] || on[Pause];
    view.canPause = on[Pause] || now == QLatin1String("pause");
    return view;
}

QString WindowCore::StatusText() const {
    QString text = state_.StatusLeft;
    if (!state_.StatusRight.isEmpty()) text += QStringLiteral(", ") + state_.StatusRight;
    if (state_.StatusPercent > 0)
        text += QStringLiteral(", ") + QString::number(int(state_.StatusPercent + 0.5f)) + QLatin1Char('%');
    return text;
}

} // namespace windowcore
