/*
 * Turns a command string into a Command in three steps. tokenize splits the string into
 * blank-separated tokens, where double-quoted parts may hold blanks. The first token picks a
 * VerbSpec from a fixed table. Every later token is matched against that verb's Item table and
 * then the shared wait/notify flags. Each matched item reads its argument with readArgument and
 * writes it into the Command through its apply function. Duplicate, group and required-choice
 * checks run during matching and after it. Each failure returns an Error whose detail quotes the
 * token where parsing stopped.
 */
#include "mci/Parser.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace mci {

namespace {

// A token of the command string and where it starts, for error details.
struct Token {
    // The token's text with the quote characters removed. For example, ab"c d"e gives abc de.
    std::string text;
    // Index in the command string of the token's first character.
    std::size_t offset = 0;
    bool quoted = false; // written (at least partly) inside double quotes: never a keyword
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Long tokens are cut in error details so a reply never carries a whole pasted file.
std::string quoteForDetail(std::string_view text) {
    // Example: a 50-character token is shown as its first 40 characters followed by "...", all
    // inside single quotes.
    constexpr std::size_t maxShown = 40;
    std::string shown(text.substr(0, maxShown));
    if (text.size() > maxShown) shown += "...";
    return "'" + shown + "'";
}

std::string at(const Token& token) {
    return "at " + quoteForDetail(token.text);
}
std::string after(const Token& token) {
    return "after " + quoteForDetail(token.text);
}

// Blanks separate tokens; a double quote opens a part that runs to the next double quote and may
// hold blanks. `""` is an empty token.
Error tokenize(std::string_view text, std::vector<Token>& out) {
    // Quotes can sit in the middle of a token. For example, a"b c"d is one token, "ab cd", marked
    // quoted.
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i == text.size()) break;
        Token token;
        token.offset = i;
        while (i < text.size() && !isBlank(text[i])) {
            if (text[i] == '"') {
                // An unmatched quote ends the whole parse. The detail shows the text from that
                // quote onward.
                std::size_t close = text.find('"', i + 1);
                if (close == std::string_view::npos)
                    return {ErrNoClosingQuote, "at " + quoteForDetail(text.substr(i))};
                token.text.append(text.substr(i + 1, close - i - 1));
                // The token counts as quoted even if only part of it was in quotes. So "wait" in
                // quotes is plain text and never the wait flag.
                token.quoted = true;
                i = close + 1;
            } else {
                token.text.push_back(text[i++]);
            }
        }
        out.push_back(std::move(token));
    }
    // A default Error has code Ok, so this is success.
    return {};
}

// The kind of value that follows an item's keywords. A Position is kept as text and is refused
// here only when empty.
enum class Arg { None, Integer, Position, Text, TimeFormat };

// readArgument fills the one field that matches the item's Arg. The other fields keep their
// defaults.
struct Value {
    std::int64_t number = 0;
    std::string text;
    TimeFormat timeFormat = TimeFormat::Milliseconds;
};

using Apply = Error (*)(Command&, const Value&);

// One item a verb accepts: its keywords (blank-separated, matched word by word), the argument that
// follows them, and the field it sets. Items sharing a non-zero group exclude each other.
struct Item {
    const char* words;
    Arg arg;
    // 0 means no exclusion. The groups used are 1 and 2, matching the three-slot groupTaken in
    // parseCommand.
    int group;
    // Writes the value into the Command. A non-Ok result stops the parse, and if its detail is
    // empty it gets the position of the last token used.
    Apply apply;
};

struct VerbSpec {
    const char* name;
    Verb verb;
    std::span<const Item> items;
    // Checked after the item loop by testing whether group 1 was taken.
    bool choiceRequired; // exactly one item of group 1 must be given
    bool takesFile;      // "save a FILE": a free text right after the device
};

// Rejects negatives and anything above INT_MAX with ErrOutOfRange. For example, 44100 is stored,
// while 3000000000 fails.
Error intField(std::int64_t v, std::optional<int>& field) {
    if (v < 0 || v > std::numeric_limits<int>::max()) return ErrOutOfRange;
    field = int(v);
    return {};
}

// Accepted after every verb. In parseCommand's seen list their slots come after the verb's own
// items.
const Item flagItems[] = {
    {"wait", Arg::None, 0, [](Command& c, const Value&) -> Error { return c.wait = true, Error{}; }},
    {"notify", Arg::None, 0, [](Command& c, const Value&) -> Error { return c.notify = true, Error{}; }},
};

const Item openItems[] = {
    {"type", Arg::Text, 0,
     [](Command& c, const Value& v) -> Error {
         DeviceType t;
         // The stored type is the name deviceTypeName gives back for the parsed type, not the
         // user's spelling.
         if (!parseDeviceType(v.text, t)) return ErrInvalidDeviceName;
         c.type = deviceTypeName(t);
         return {};
     }},
    {"alias", Arg::Text, 0,
     [](Command& c, const Value& v) -> Error {
         // An alias written as "" gives an empty quoted token, and it is refused here.
         if (v.text.empty()) return ErrMissingStringArgument;
         c.alias = v.text;
         return {};
     }},
    {"shareable", Arg::None, 0,
     [](Command& c, const Value&) -> Error { return c.shareable = true, Error{}; }},
    {"new", Arg::None, 0, [](Command& c, const Value&) -> Error { return c.newMedia = true, Error{}; }},
};

// The same table serves delete, so delete accepts from and to exactly as play does.
const Item playItems[] = {
    {"from", Arg::Position, 0,
     [](Command& c, const Value& v) -> Error { return c.fromText = v.text, Error{}; }},
    {"to", Arg::Position, 0, [](Command& c, const Value& v) -> Error { return c.toText = v.text, Error{}; }},
};

// insert and overwrite share group 1, so giving both fails with ErrFlagsNotCompatible. Record does
// not require either one.
const Item recordItems[] = {
    {"insert", Arg::None, 1, [](Command& c, const Value&) -> Error { return c.insert = true, Error{}; }},
    {"overwrite", Arg::None, 1,
     [](Command& c, const Value&) -> Error { return c.overwrite = true, Error{}; }},
    {"from", Arg::Position, 0,
     [](Command& c, const Value& v) -> Error { return c.fromText = v.text, Error{}; }},
    {"to", Arg::Position, 0, [](Command& c, const Value& v) -> Error { return c.toText = v.text, Error{}; }},
};

// "to start" and "to end" come before "to N" so that they win.
const Item seekItems[] = {
    {"to start", Arg::None, 1,
     [](Command& c, const Value&) -> Error { return c.seekTo = SeekTo::Start, Error{}; }},
    {"to end", Arg::None, 1,
     [](Command& c, const Value&) -> Error { return c.seekTo = SeekTo::End, Error{}; }},
    {"to", Arg::Position, 1,
     [](Command& c, const Value& v) -> Error {
         // All three seek items share group 1, and seek needs exactly one. "seek cd to 5" reaches
         // this item because "to start" and "to end" match only their first word.
         c.seekTo = SeekTo::Position;
         c.seekText = v.text;
         return {};
     }},
};

const Item stepItems[] = {
    {"by", Arg::Integer, 0,
     [](Command& c, const Value& v) -> Error {
         // Negative steps are refused. A backward step is asked for with reverse, not with a minus
         // sign.
         if (v.number < 0) return ErrOutOfRange;
         c.stepBy = v.number;
         return {};
     }},
    {"reverse", Arg::None, 0, [](Command& c, const Value&) -> Error { return c.reverse = true, Error{}; }},
};

// Every status item built by this macro is in group 1, so a status command takes exactly one of
// them. Only "track" (group 0) may come alongside.
#define STATUS_ITEM(words, item)                                                                             \
    {                                                                                                        \
        words, Arg::None, 1, [](Command& c, const Value&) -> Error { return c.statusItem = item, Error{}; }  \
    }

const Item statusItems[] = {
    STATUS_ITEM("length", StatusItem::Length),
    STATUS_ITEM("position", StatusItem::Position),
    STATUS_ITEM("start", StatusItem::Start),
    STATUS_ITEM("mode", StatusItem::Mode),
    STATUS_ITEM("number of tracks", StatusItem::NumberOfTracks),
    STATUS_ITEM("current track", StatusItem::CurrentTrack),
    STATUS_ITEM("media present", StatusItem::MediaPresent),
    STATUS_ITEM("ready", StatusItem::Ready),
    STATUS_ITEM("time format", StatusItem::TimeFormat),
    STATUS_ITEM("samplespersec", StatusItem::SamplesPerSec),
    STATUS_ITEM("channels", StatusItem::Channels),
    STATUS_ITEM("bitspersample", StatusItem::BitsPerSample),
    STATUS_ITEM("frame rate", StatusItem::FrameRate),
    STATUS_ITEM("level", StatusItem::Level),
    {"track", Arg::Integer, 0,
     [](Command& c, const Value& v) -> Error {
         // Track numbers start at 1. intField then caps the value at INT_MAX.
         if (v.number < 1) return ErrOutOfRange;
         return intField(v.number, c.track);
     }},
};
#undef STATUS_ITEM

// "door open"/"door closed" share group 1 and the two audio items share group 2, so each pair
// excludes itself. set does not require a choice; instead the check at the end of parseCommand
// asks for at least one setting.
const Item setItems[] = {
    {"time format", Arg::TimeFormat, 0,
     [](Command& c, const Value& v) -> Error { return c.timeFormat = v.timeFormat, Error{}; }},
    {"door open", Arg::None, 1, [](Command& c, const Value&) -> Error { return c.doorOpen = true, Error{}; }},
    {"door closed", Arg::None, 1,
     [](Command& c, const Value&) -> Error { return c.doorOpen = false, Error{}; }},
    {"audio all on", Arg::None, 2,
     [](Command& c, const Value&) -> Error { return c.audioOn = true, Error{}; }},
    {"audio all off", Arg::None, 2,
     [](Command& c, const Value&) -> Error { return c.audioOn = false, Error{}; }},
    {"samplespersec", Arg::Integer, 0,
     [](Command& c, const Value& v) -> Error { return intField(v.number, c.samplesPerSec); }},
    {"channels", Arg::Integer, 0,
     [](Command& c, const Value& v) -> Error { return intField(v.number, c.channels); }},
    {"bitspersample", Arg::Integer, 0,
     [](Command& c, const Value& v) -> Error { return intField(v.number, c.bitsPerSample); }},
    {"format tag", Arg::Text, 0,
     [](Command& c, const Value& v) -> Error {
         if (v.text.empty()) return ErrMissingStringArgument;
         // The tag is lower-cased here, so every later comparison sees one spelling.
         c.formatTag = lowerCase(v.text);
         return {};
     }},
};

const Item infoItems[] = {
    {"product", Arg::None, 1, [](Command& c, const Value&) -> Error { return c.infoItem = InfoItem::Product, Error{}; }},
    {"file", Arg::None, 1, [](Command& c, const Value&) -> Error { return c.infoItem = InfoItem::File, Error{}; }},
};

// quantity, name N and installname exclude each other, and sysinfo requires exactly one of them.
// open (group 0) may be added to any of them.
const Item sysinfoItems[] = {
    {"quantity", Arg::None, 1, [](Command& c, const Value&) -> Error { return c.sysinfoQuantity = true, Error{}; }},
    {"name", Arg::Integer, 1,
     [](Command& c, const Value& v) -> Error {
         if (v.number < 1) return ErrOutOfRange;
         return intField(v.number, c.sysinfoName);
     }},
    {"installname", Arg::None, 1,
     [](Command& c, const Value&) -> Error { return c.sysinfoInstallName = true, Error{}; }},
    {"open", Arg::None, 0, [](Command& c, const Value&) -> Error { return c.sysinfoOpen = true, Error{}; }},
};

#define CAPABILITY_ITEM(words, item)                                                                         \
    {                                                                                                        \
        words, Arg::None, 1,                                                                                 \
            [](Command& c, const Value&) -> Error { return c.capabilityItem = item, Error{}; }               \
    }

const Item capabilityItems[] = {
    CAPABILITY_ITEM("can play", CapabilityItem::CanPlay),
    CAPABILITY_ITEM("can record", CapabilityItem::CanRecord),
    CAPABILITY_ITEM("can save", CapabilityItem::CanSave),
    CAPABILITY_ITEM("can eject", CapabilityItem::CanEject),
    CAPABILITY_ITEM("has video", CapabilityItem::HasVideo),
    CAPABILITY_ITEM("has audio", CapabilityItem::HasAudio),
    CAPABILITY_ITEM("device type", CapabilityItem::DeviceType),
    CAPABILITY_ITEM("uses files", CapabilityItem::UsesFiles),
};
#undef CAPABILITY_ITEM

// Verbs with an empty item span accept only the device, the shared wait/notify flags, and, for
// save, a file.
const VerbSpec verbs[] = {
    {"open", Verb::Open, openItems, false, false},
    {"close", Verb::Close, {}, false, false},
    {"play", Verb::Play, playItems, false, false},
    {"pause", Verb::Pause, {}, false, false},
    {"resume", Verb::Resume, {}, false, false},
    {"stop", Verb::Stop, {}, false, false},
    {"seek", Verb::Seek, seekItems, true, false},
    {"step", Verb::Step, stepItems, false, false},
    {"record", Verb::Record, recordItems, false, false},
    {"save", Verb::Save, {}, false, true},
    {"delete", Verb::Delete, playItems, false, false},
    {"status", Verb::Status, statusItems, true, false},
    {"set", Verb::Set, setItems, false, false},
    {"capability", Verb::Capability, capabilityItems, true, false},
    {"info", Verb::Info, infoItems, true, false},
    {"sysinfo", Verb::Sysinfo, sysinfoItems, true, false},
};

// How many keywords of `words` the tokens from `pos` on match, and whether all of them did.
std::size_t matchWords(const char* words, const std::vector<Token>& tokens, std::size_t pos, bool& complete) {
    // Example: for "time format", the tokens time FORMAT give 2 and complete, while time zone
    // gives 1 and incomplete. parseCommand uses the partial count to place its error detail.
    std::string_view rest(words);
    std::size_t matched = 0;
    while (!rest.empty()) {
        std::size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        std::size_t i = pos + matched;
        // A quoted token never matches a keyword, and running out of tokens counts as a mismatch.
        if (i >= tokens.size() || tokens[i].quoted || !sameWord(tokens[i].text, word)) {
            complete = false;
            return matched;
        }
        ++matched;
    }
    complete = true;
    return matched;
}

// On entry pos is just past the item's keywords, so tokens[pos - 1] is the last keyword. It is
// named in the "after" detail when the argument is missing.
Error readArgument(Arg arg, const std::vector<Token>& tokens, std::size_t& pos, Value& value) {
    const Token& keyword = tokens[pos - 1];
    if (arg == Arg::None) return {};
    if (pos >= tokens.size()) {
        int code = arg == Arg::Integer ? ErrNoInteger
                   : arg == Arg::Text  ? ErrMissingStringArgument
                                       : ErrMissingParameter;
        return {code, after(keyword)};
    }
    const Token& token = tokens[pos++];
    switch (arg) {
    case Arg::None:
        break;
    case Arg::Integer: {
        const char* first = token.text.data();
        const char* last = first + token.text.size();
        // from_chars accepts a leading minus but not a plus, so a single plus is skipped by hand.
        // For example, "+12" gives 12.
        if (first != last && *first == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, last, value.number);
        // Rejects an empty token, a value outside int64, and trailing characters. For example,
        // "12ms" stops at 'm', so ptr differs from last.
        if (token.text.empty() || ec != std::errc() || ptr != last) return {ErrBadInteger, at(token)};
        break;
    }
    case Arg::Position:
        if (token.text.empty()) return {ErrBadInteger, at(token)};
        value.text = token.text;
        break;
    case Arg::Text:
        value.text = token.text;
        break;
    case Arg::TimeFormat:
        if (!parseTimeFormat(token.text, value.timeFormat)) return {ErrBadTimeFormat, at(token)};
        break;
    }
    return {};
}

} // namespace

Error parseCommand(std::string_view text, Command& out) {
    // out is reset first, so no field from an earlier command carries over into this one.
    out = Command{};
    // Names go on to C interfaces (file systems, libraries) that would silently cut them at a NUL.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return {ErrExtraCharacters, "a NUL character at offset " + std::to_string(nul)};
    std::vector<Token> tokens;
    if (Error e = tokenize(text, tokens)) return e;
    // A string that is empty or holds only blanks has no tokens.
    if (tokens.empty()) return ErrMissingCommandString;

    const VerbSpec* spec = nullptr;
    for (const VerbSpec& v : verbs)
        if (!tokens[0].quoted && sameWord(tokens[0].text, v.name)) spec = &v;
    if (!spec) return {ErrUnrecognizedCommand, at(tokens[0])};
    out.verb = spec->verb;

    // The second token is always the device slot. A quoted empty "" counts as no device.
    if (tokens.size() < 2 || tokens[1].text.empty()) return {ErrMissingDeviceName, after(tokens[0])};
    std::size_t pos = 1;
    // "open new" sets newMedia and leaves device empty. The slot is still consumed, so the next
    // token is read as an item.
    if (spec->verb == Verb::Open && !tokens[1].quoted && sameWord(tokens[1].text, "new")) {
        out.newMedia = true;
    } else {
        out.device = tokens[1].text;
    }
    ++pos;

    // For save, the token after the device is the file unless it matches wait or notify. "save x
    // wait" keeps wait as a flag, while "save x out.wav wait" sets file to out.wav.
    if (spec->takesFile && pos < tokens.size()) {
        bool complete = false;
        bool isFlag = false;
        for (const Item& item : flagItems) {
            matchWords(item.words, tokens, pos, complete);
            isFlag = isFlag || complete;
        }
        if (!isFlag) out.file = tokens[pos++].text;
    }

    // Items seen so far (by index into the verb's items, then the flags), and the group each took.
    std::vector<bool> seen(spec->items.size() + std::size(flagItems), false);
    // Slots 1 and 2 hold the token that first took each group. Slot 0 stays unused because group 0
    // never excludes anything.
    std::array<const Token*, 3> groupTaken{};
    while (pos < tokens.size()) {
        const Token& start = tokens[pos];
        const Item* found = nullptr;
        std::size_t foundIndex = 0;
        std::size_t foundLength = 0;
        std::size_t bestPartial = 0;
        // The first complete match in table order wins, which is why longer phrases are listed
        // before their prefixes. bestPartial keeps the longest incomplete match so an error can
        // point past the words that did match.
        auto consider = [&](const Item& item, std::size_t index) {
            bool complete = false;
            std::size_t n = matchWords(item.words, tokens, pos, complete);
            if (complete && !found) {
                found = &item;
                foundIndex = index;
                foundLength = n;
            } else if (!complete && n > bestPartial) {
                bestPartial = n;
            }
        };
        for (std::size_t i = 0; i < spec->items.size(); ++i)
            consider(spec->items[i], i);
        for (std::size_t i = 0; i < std::size(flagItems); ++i)
            consider(flagItems[i], spec->items.size() + i);
        if (!found) {
            std::size_t where = pos + bestPartial;
            // Example: in "status cd number of", "number of tracks" matches two words and runs off
            // the end. The result is ErrMissingParameter after 'of', not an unknown keyword.
            if (where >= tokens.size()) return {ErrMissingParameter, after(tokens.back())};
            return {ErrUnrecognizedKeyword, at(tokens[where])};
        }
        // A repeated item such as "wait wait" fails here, before its argument is read.
        if (seen[foundIndex]) return {ErrDuplicateFlags, at(start)};
        seen[foundIndex] = true;
        if (found->group > 0) {
            const Token*& taken = groupTaken[std::size_t(found->group)];
            if (taken)
                return {ErrFlagsNotCompatible, at(start) + " (with " + quoteForDetail(taken->text) + ")"};
            taken = &start;
        }
        // The keywords are skipped here, and readArgument then moves pos past the argument, if the
        // item has one.
        pos += foundLength;
        Value value;
        if (Error e = readArgument(found->arg, tokens, pos, value)) return e;
        if (Error e = found->apply(out, value)) {
            // pos - 1 is the argument, or the last keyword when there is no argument, so the
            // detail points at the value that was refused.
            if (e.detail.empty()) e.detail = at(tokens[pos - 1]);
            return e;
        }
    }

    // Verbs marked choiceRequired fail here when no group-1 item appeared, for example a plain
    // "status cd".
    if (spec->choiceRequired && !groupTaken[1]) return {ErrMissingParameter, after(tokens.back())};
    // track only qualifies length or position. "status cd track 2 mode" fails here even though
    // every token matched.
    if (spec->verb == Verb::Status && out.track && out.statusItem != StatusItem::Length &&
        out.statusItem != StatusItem::Position)
        return {ErrFlagsNotCompatible, "'track' goes with 'length' or 'position' only"};
    // A set command with nothing after the device, or with only wait or notify, fails here.
    if (spec->verb == Verb::Set && !out.timeFormat && !out.doorOpen && !out.audioOn && !out.samplesPerSec &&
        !out.channels && !out.bitsPerSample && !out.formatTag)
        return {ErrMissingParameter, after(tokens.back())};
    return {};
}

} // namespace mci
