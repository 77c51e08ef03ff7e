/*
 * Turns the JSON text of a machine into a MachineConfig or throws std::runtime_error naming the
 * path of the offending value. StrictReader first builds the document, refusing what would be lost
 * once it is built, such as a repeated key. parseMachine then walks the tree through one parse
 * function per kind of object; each checks the allowed keys, then reads its values through the
 * typed helpers, which supply defaults and test ranges. Checks that span several values, such as
 * unique ids and a common frame rate, come after the values are read.
 */
#include "MachineConfig.h"

#include "FaultTable.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <set>
#include <stdexcept>

namespace fdsim {

namespace {

using nlohmann::json;

// Being noreturn, it lets a function such as resultCode end in a call of fail without a return
// value.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

// Refuses a misspelt key, which would otherwise silently leave its default in force. The object
// test also covers the helpers that follow, which look keys up in j without testing its kind
// again.
void checkKeys(const json& j, const std::string& where, std::initializer_list<const char*> allowed)
{
    if (!j.is_object())
        fail(where, "must be an object");
    for (const auto& item : j.items()) {
        bool known = false;
        for (const char* k : allowed)
            known = known || item.key() == k;
        if (!known)
            fail(where, "unknown key \"" + item.key() + "\"");
    }
}

// Decodes by the lead byte: its high bits give the length and its low bits the start of the code
// point, and each following byte adds six bits. For example C3 A9 starts with 3 and becomes 3 * 64
// + 0x29 = 0xE9.
std::u16string toUtf16(const std::string& s, const std::string& where)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else fail(where, "is not UTF-8");
        // Tested before the loop below, which reads up to s[i + len - 1].
        if (i + len > s.size())
            fail(where, "is not UTF-8");
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                fail(where, "is not UTF-8");
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600, whose
        // upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Reads an optional number with inclusive bounds lo and hi; a missing key gives the fallback.
template <class T>
T number(const json& j, const char* key, T fallback, const std::string& where, T lo, T hi)
{
    if (!j.contains(key))
        return fallback;
    const json& v = j.at(key);
    if (!v.is_number())
        fail(where + "." + key, "must be a number");
    // The JSON library types a number by how it is written, so 3.0 is a float and is refused where
    // an integer is wanted.
    if (std::is_integral_v<T> && !v.is_number_integer())
        fail(where + "." + key, "must be an integer");
    // The range is compared as double before the cast to T, so -1 for an unsigned field is refused
    // instead of wrapping to a huge value.
    const double d = v.get<double>();
    if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
        fail(where + "." + key, "out of range");
    // Integers are fetched with the signedness they are stored with and do not pass through the
    // double, which is used only for the range test.
    return std::is_integral_v<T> && v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())
           : std::is_integral_v<T>                         ? static_cast<T>(v.get<std::int64_t>())
                                                           : static_cast<T>(d);
}

bool boolean(const json& j, const char* key, bool fallback, const std::string& where)
{
    if (!j.contains(key))
        return fallback;
    if (!j.at(key).is_boolean())
        fail(where + "." + key, "must be true or false");
    return j.at(key).get<bool>();
}

std::string text(const json& j, const char* key, const std::string& fallback, const std::string& where)
{
    if (!j.contains(key))
        return fallback;
    if (!j.at(key).is_string())
        fail(where + "." + key, "must be a string");
    return j.at(key).get<std::string>();
}

std::u16string recordText(const json& j, const char* key, const std::string& fallback, const std::string& where,
                          std::size_t maxUnits)
{
    // The limit counts the terminator, so 128 admits 127 units. It is measured after conversion,
    // where a character outside the 16-bit range takes two units. Text that is too long is an
    // error here, so it is not left to be cut when the record is filled.
    std::u16string s = toUtf16(text(j, key, fallback, where), where + "." + key);
    if (s.size() >= maxUnits)
        fail(where + "." + key, "longer than " + std::to_string(maxUnits - 1) + " UTF-16 units");
    return s;
}

VideoFormat format(const json& j, const std::string& where)
{
    const std::string name = text(j, "format", "1080i50", where);
    auto f = findVideoFormat(name);
    if (!f)
        fail(where + ".format", "unknown format \"" + name + "\"");
    return *f;
}

// Reads one input; index is its position in the array and serves as the default channel. The order
// matters: the channel is read before the name, whose default is built from it (channel 0 gives
// "Input 1"), and the format before measuredRate, whose default is the format's own rate.
InputConfig parseInput(const json& j, const std::string& where, std::uint32_t index)
{
    checkKeys(j, where, {"channel", "type", "name", "label", "format", "signal", "data", "wide", "measuredRate",
                         "audioChannels", "sampleRate", "fieldOrder"});
    InputConfig in;
    in.channel = number<std::uint32_t>(j, "channel", index, where, 0, 15);
    in.type = number<std::uint32_t>(j, "type", 2, where, 0, 0xFFFFFFFF);
    if (in.type != 2 && in.type != 9)
        fail(where + ".type", "must be 2 or 9");
    in.name = recordText(j, "name", "Input " + std::to_string(in.channel + 1), where, 128);
    in.label = recordText(j, "label", "", where, 256);
    in.format = format(j, where);
    in.signal = boolean(j, "signal", true, where);
    in.data = boolean(j, "data", true, where);
    in.wide = boolean(j, "wide", true, where);
    in.measuredRate = number<double>(j, "measuredRate", in.format.frameRate(), where, 0.0, 1000.0);
    in.audioChannels = number<std::uint32_t>(j, "audioChannels", 2, where, 2, 16);
    in.sampleRate = number<std::uint32_t>(j, "sampleRate", 48000, where, 8000, 192000);
    if (j.contains("fieldOrder")) {
        auto order = parseFieldOrder(text(j, "fieldOrder", "", where));
        if (!order)
            fail(where + ".fieldOrder", "must be \"upper\", \"lower\" or \"progressive\"");
        // Overrides the field order in this input's copy of the format only; the frame rate that
        // parseBoard compares later is untouched.
        in.format.fieldOrder = *order;
    }
    return in;
}

OutputConfig parseOutput(const json& j, const std::string& where, std::uint32_t index)
{
    checkKeys(j, where, {"channel", "name", "label", "format", "sampleRate"});
    OutputConfig out;
    out.channel = number<std::uint32_t>(j, "channel", index, where, 0, 15);
    out.name = recordText(j, "name", "Output " + std::to_string(out.channel + 1), where, 128);
    out.label = recordText(j, "label", "", where, 256);
    out.format = format(j, where);
    out.sampleRate = number<std::uint32_t>(j, "sampleRate", 48000, where, 8000, 192000);
    return out;
}

BoardConfig parseBoard(const json& j, const std::string& where, std::uint32_t index)
{
    checkKeys(j, where, {"boardId", "name", "recordName", "label", "nameQueryFails", "frameEvent", "ringDepth",
                         "clockOffsetPpm", "inputs", "outputs"});
    BoardConfig b;
    // The upper bound keeps the id within a signed int, the type in which Machine::enter and the
    // fault table take it and where negative values mean no particular board.
    b.boardId = number<std::uint32_t>(j, "boardId", index + 1, where, 0, 0x7FFFFFFF);
    const std::string defaultName = "FD Sim " + std::to_string(b.boardId);
    b.name = recordText(j, "name", defaultName, where, 128);
    // Without a recordName the object list shows the board's name. The default is read again as
    // UTF-8 text because recordText does the conversion itself.
    b.recordName = recordText(j, "recordName", text(j, "name", defaultName, where), where, 128);
    b.label = recordText(j, "label", "", where, 256);
    b.nameQueryFails = boolean(j, "nameQueryFails", false, where);
    b.frameEvent = boolean(j, "frameEvent", true, where);
    b.ringDepth = number<std::uint32_t>(j, "ringDepth", 8, where, 1, 256);
    b.clockOffsetPpm = number<std::int32_t>(j, "clockOffsetPpm", 0, where, -20000, 20000);
    std::set<std::uint32_t> channels;
    for (const char* list : {"inputs", "outputs"}) {
        if (!j.contains(list))
            continue;
        if (!j.at(list).is_array())
            fail(where + "." + list, "must be an array");
        // Inputs and outputs number their channels separately: an input 0 and an output 0 may
        // share a board, two inputs 0 may not.
        channels.clear();
        std::uint32_t i = 0;
        for (const json& item : j.at(list)) {
            const std::string w = where + "." + list + "[" + std::to_string(i) + "]";
            std::uint32_t channel = 0;
            // The first letter tells the two list names apart, "inputs" from "outputs".
            if (list[0] == 'i') {
                b.inputs.push_back(parseInput(item, w, i));
                channel = b.inputs.back().channel;
            } else {
                b.outputs.push_back(parseOutput(item, w, i));
                channel = b.outputs.back().channel;
            }
            if (!channels.insert(channel).second)
                fail(w + ".channel", "channel " + std::to_string(channel) + " is used twice");
            ++i;
        }
    }
    // Every channel runs on the board's one frame clock.
    const VideoFormat* clock = !b.inputs.empty() ? &b.inputs.front().format
                               : !b.outputs.empty() ? &b.outputs.front().format : nullptr;
    // Compares numerator and denominator separately, so 25/1 and 50/2 would count as different.
    // clock is null only when the board has neither inputs nor outputs, and then the loops below
    // never call this.
    auto sameRate = [clock](const VideoFormat& f) {
        return f.rateNum == clock->rateNum && f.rateDen == clock->rateDen;
    };
    for (std::size_t i = 0; i < b.inputs.size(); ++i)
        if (!sameRate(b.inputs[i].format))
            fail(where + ".inputs[" + std::to_string(i) + "].format", "frame rate differs from the board's");
    for (std::size_t i = 0; i < b.outputs.size(); ++i)
        if (!sameRate(b.outputs[i].format))
            fail(where + ".outputs[" + std::to_string(i) + "].format", "frame rate differs from the board's");
    return b;
}

ExtraRecordConfig parseExtra(const json& j, const std::string& where)
{
    // An extra record takes full 32-bit values for its ids and type and is not matched against the
    // boards, so it can describe an object that no board has.
    checkKeys(j, where, {"kind", "type", "boardId", "channel", "name", "label", "openable"});
    ExtraRecordConfig e;
    e.kind = number<std::uint32_t>(j, "kind", 1, where, 0, 0xFFFFFFFF);
    e.type = number<std::uint32_t>(j, "type", 0, where, 0, 0xFFFFFFFF);
    e.boardId = number<std::uint32_t>(j, "boardId", 0, where, 0, 0xFFFFFFFF);
    e.channel = number<std::uint32_t>(j, "channel", 0, where, 0, 0xFFFFFFFF);
    e.name = recordText(j, "name", "", where, 128);
    e.label = recordText(j, "label", "", where, 256);
    e.openable = boolean(j, "openable", false, where);
    return e;
}

// A 32-bit value as "0x" and one to eight hex digits, or as decimal digits alone.
bool parse32(const std::string& s, std::uint32_t* out)
{
    // A bare "0x" is too short to count as hex; it goes on as decimal and fails at the x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    // The digit limit also keeps the 64-bit sum below from overflowing. Ten decimal digits can
    // still exceed 32 bits, as 9999999999 does, which the test after the loop catches.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u))
        return false;
    std::uint64_t n = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    if (n > UINT32_MAX)
        return false;
    *out = static_cast<std::uint32_t>(n);
    return true;
}

// Accepts three spellings of one code: 2147500037, -2147467259 and "0x80004005" all give E_FAIL,
// which is also the default.
HRESULT resultCode(const json& j, const std::string& where)
{
    if (!j.contains("result"))
        return E_FAIL;
    const json& v = j.at("result");
    if (v.is_number_unsigned()) {
        const std::uint64_t n = v.get<std::uint64_t>();
        if (n > UINT32_MAX)
            fail(where + ".result", "out of range");
        return static_cast<HRESULT>(static_cast<std::uint32_t>(n));
    }
    // The JSON reader stores non-negative integers as unsigned, so only negative ones get here and
    // the lower bound is enough.
    if (v.is_number_integer()) {
        const std::int64_t n = v.get<std::int64_t>();
        if (n < INT32_MIN)
            fail(where + ".result", "out of range");
        return static_cast<HRESULT>(static_cast<std::int32_t>(n));
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        std::uint32_t n = 0;
        if (!parse32(s, &n))
            fail(where + ".result", "\"" + s + "\" is not a 32-bit number");
        return static_cast<HRESULT>(n);
    }
    fail(where + ".result", "must be a number or a string such as \"0x80004005\"");
}

FaultConfig parseFault(const json& j, const std::string& where)
{
    checkKeys(j, where, {"operation", "result", "from", "count", "boardId", "channel"});
    FaultConfig f;
    f.operation = text(j, "operation", "", where);
    if (!findOperation(f.operation))
        fail(where + ".operation", "unknown operation \"" + f.operation + "\"");
    f.result = resultCode(j, where);
    // FaultTable::enter reports "no fault" with S_OK and tests its result with SUCCEEDED, so a
    // success code could not work as an injected result.
    if (SUCCEEDED(f.result))
        fail(where + ".result", "a fault must be a failure code");
    // The defaults make a fault permanent: it fires from the first matching call, without a limit,
    // on whichever board and channel the call names.
    f.fromCall = number<std::uint32_t>(j, "from", 1, where, 1, 0xFFFFFFFF);
    f.count = number<std::uint32_t>(j, "count", 0, where, 0, 0xFFFFFFFF);
    f.boardId = number<int>(j, "boardId", -1, where, -1, 0x7FFFFFFF);
    f.channel = number<int>(j, "channel", -1, where, -1, 15);
    return f;
}

// Parses an optional top-level array in order. parse receives the element, its path such as
// "boards[1]", and its index, from which parseBoard derives a default id.
template <class T, class F>
std::vector<T> list(const json& j, const char* key, F parse)
{
    std::vector<T> out;
    if (!j.contains(key))
        return out;
    if (!j.at(key).is_array())
        fail(key, "must be an array");
    std::uint32_t i = 0;
    for (const json& item : j.at(key)) {
        out.push_back(parse(item, std::string(key) + "[" + std::to_string(i) + "]", i));
        ++i;
    }
    return out;
}

// Builds the document while it keeps the path of the value being read, so that what the JSON
// reader itself cannot tell (a key given twice, a NUL in a string, a number beyond a double) is
// refused with the key named.
class StrictReader {
public:
    using string_t = json::string_t;

    explicit StrictReader(json& root) : root_(root) {}

    const std::string& error() const { return error_; }

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const string_t&) { return value(v); }
    bool binary(json::binary_t&) { return refuse("binary values are not JSON"); }
    bool string(string_t& v)
    {
        // A NUL would end the text early in the null-terminated fields of the records, so it is
        // refused while its path is still known.
        if (v.find('\0') != std::string::npos)
            return refuse("holds a NUL character");
        return value(std::move(v));
    }
    // The empty container is stored in its parent first and then becomes the innermost level, so
    // the values that follow are written straight into the tree.
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k)
    {
        // The key joins the path only once it is known to hold no NUL, where the error text would end.
        Level& level = levels_.back();
        level.key.clear();
        if (k.find('\0') != std::string::npos)
            return refuse("a key holds a NUL character");
        level.key = k;
        // Without this test the later value would replace the earlier one in insert without
        // notice. The key is already part of the path, so the message names it.
        if (level.node->contains(k))
            return refuse("given twice");
        return true;
    }
    // Called by the JSON library on a syntax error or an unrepresentable number; returning false
    // ends the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e)
    {
        // 406: a number that no double holds (1e309).
        if (e.id == 406)
            return refuse("number out of range");
        error_ = "not valid JSON at byte " + std::to_string(position) + (levels_.empty() ? "" : " in " + path()) +
                 ": " + e.what();
        return false;
    }

private:
    // One open container. node points into the tree below root_ and stays valid because a parent
    // array gains no element, and so does not move its contents, until the child is closed.
    struct Level {
        json* node;
        std::string key;    // an object's current key; empty before its first
        std::size_t index;  // how many values an array holds so far
    };

    // Joins the open levels into a path. While the name of the second board is read, the root
    // contributes "boards", the array, which has already counted that board, index 2 - 1, and the
    // board its key, giving "boards[1].name".
    std::string path() const
    {
        std::string p;
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            const Level& l = levels_[i];
            // An outer array's current value is its last one; the innermost array's is the next.
            const bool inner = i + 1 == levels_.size();
            // Appended piece by piece: g++ 12 at -O3 takes "[" + std::string for an overlapping copy.
            if (!l.node->is_object()) {
                p += '[';
                p += std::to_string(inner ? l.index : l.index - 1);
                p += ']';
            } else if (!l.key.empty()) {
                p += p.empty() ? "" : ".";
                p += l.key;
            }
        }
        return p.empty() ? "machine" : p;
    }

    // Records the message and returns false, which the callbacks pass on to make sax_parse stop.
    bool refuse(const std::string& what)
    {
        error_ = path() + ": " + what;
        return false;
    }

    // Stores a value at the current place and returns its address, which open needs for the new
    // level. With no level open the value is the root itself. In an object it goes under the key
    // that key() has just set; in an array it is appended and counted.
    json* insert(json&& v)
    {
        if (levels_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Level& level = levels_.back();
        if (level.node->is_object())
            return &((*level.node)[level.key] = std::move(v));
        level.node->push_back(std::move(v));
        ++level.index;
        return &level.node->back();
    }

    bool value(json&& v)
    {
        insert(std::move(v));
        return true;
    }

    bool open(json&& container)
    {
        json* node = insert(std::move(container));
        levels_.push_back({node, {}, 0});
        return true;
    }

    bool close()
    {
        levels_.pop_back();
        return true;
    }

    json& root_;
    std::vector<Level> levels_;
    std::string error_;
};

json parseJson(const std::string& text)
{
    json root;
    StrictReader reader(root);
    // sax_parse reports failure only by its result; the explanation is in the reader, which has to
    // outlive the call for it.
    if (!json::sax_parse(text, &reader))
        throw std::runtime_error(reader.error());
    return root;
}

} // namespace

MachineConfig parseMachine(const std::string& text_)
{
    const json j = parseJson(text_);
    checkKeys(j, "machine", {"clock", "startFrame", "recordDir", "boards", "extraRecords", "faults"});
    MachineConfig m;
    const std::string clock = text(j, "clock", "realtime", "machine");
    if (clock == "manual")
        m.clock = ClockMode::Manual;
    else if (clock != "realtime")
        fail("clock", "must be \"manual\" or \"realtime\"");
    // The upper bound of 2^43 is exactly representable as a double, so the range test in number is
    // exact here.
    m.startFrame = number<std::uint64_t>(j, "startFrame", 1000, "machine", 0, 1ull << 43);
    m.recordDir = text(j, "recordDir", "", "machine");
    m.boards = list<BoardConfig>(j, "boards", parseBoard);
    m.extraRecords = list<ExtraRecordConfig>(
        j, "extraRecords", [](const json& e, const std::string& w, std::uint32_t) { return parseExtra(e, w); });
    m.faults = list<FaultConfig>(
        j, "faults", [](const json& f, const std::string& w, std::uint32_t) { return parseFault(f, w); });
    // Machine::board returns the first board with a given id, so a second one with the same id
    // could not be reached through it.
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < m.boards.size(); ++i)
        if (!ids.insert(m.boards[i].boardId).second)
            fail("boards[" + std::to_string(i) + "].boardId",
                 "board id " + std::to_string(m.boards[i].boardId) + " is used twice");
    return m;
}

} // namespace fdsim
