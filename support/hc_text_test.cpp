/*
 * Tests for the text converters and MultiEncodingString. Two helpers run one cursor conversion
 * into a zero-filled buffer of a chosen room and report the result, how far the source cursor
 * moved and what was written. The tests use these to check strict stops, lenient replacement,
 * truncated input, a full target and surrogate handling. Other tests cover the allocating forms,
 * the isLegalUtf8 table, a round trip of every scalar value, and the lazily made forms of
 * MultiEncodingString on one thread and on many.
 */
#include "hc_text.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halcyra;

namespace {

// The allocating conversions return blocks to be freed with std::free, so Owned wraps them in a
// unique_ptr that calls it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Result, cursors and output of one UTF-8 to UTF-16 conversion.
struct Utf8Run {
    // The value convertUtf8ToUtf16 returned.
    HCConversionResult result;
    // Source bytes the cursor moved past, so the index where conversion stopped or the whole
    // length.
    size_t consumed;
    // Only the units written before the target cursor, so a stopped conversion shows its converted
    // prefix.
    std::u16string out;
};

// The converter sees exactly room units, because the end pointer is buffer + room. With room 1,
// "a" followed by a 3-byte character writes 'a' and then stops with targetExhausted and consumed
// 1.
Utf8Run runUtf8ToUtf16(const std::string& in, HCConversionFlags flags, size_t room = 64)
{
    // The extra zero unit keeps buffer.data() + room inside the vector even when room is its last
    // valid index; the converter never writes it.
    std::vector<char16_t> buffer(room + 1, u'\0');
    const char* s = in.data();
    char16_t* t = buffer.data();
    Utf8Run run;
    run.result = convertUtf8ToUtf16(&s, in.data() + in.size(), &t, buffer.data() + room, flags);
    // The distance the cursor moved is the consumed count the tests check against the position of
    // the bad or short character.
    run.consumed = static_cast<size_t>(s - in.data());
    run.out.assign(buffer.data(), t);
    return run;
}

// Same record for a UTF-16 to UTF-8 run; consumed counts 16-bit units.
struct Utf16Run {
    HCConversionResult result;
    size_t consumed;
    std::string out;
};

// Mirror of runUtf8ToUtf16, with room counted in bytes.
Utf16Run runUtf16ToUtf8(const std::u16string& in, HCConversionFlags flags, size_t room = 64)
{
    std::vector<char> buffer(room + 1, '\0');
    const char16_t* s = in.data();
    char* t = buffer.data();
    Utf16Run run;
    run.result = convertUtf16ToUtf8(&s, in.data() + in.size(), &t, buffer.data() + room, flags);
    run.consumed = static_cast<size_t>(s - in.data());
    run.out.assign(buffer.data(), t);
    return run;
}

} // namespace

// Ill-formed UTF-8 stops a strict conversion at the bad sequence with the
// well-formed prefix converted.
TEST(Utf8ToUtf16, StrictStopsAtIllFormedSequences)
{
    // The label goes to SCOPED_TRACE so a failure names the sequence.
    struct Case {
        const char* what;
        std::string bad;
    };
    const Case cases[] = {
        {"overlong NUL", "\xC0\x80"},
        {"overlong lead C1", "\xC1\xBF"},
        {"overlong 3-byte", "\xE0\x80\xAF"},
        {"overlong 4-byte", "\xF0\x80\x80\xAF"},
        {"surrogate D800", "\xED\xA0\x80"},
        {"surrogate DFFF", "\xED\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead F5", "\xF5\x80\x80\x80"},
        {"lead FF", "\xFF"},
        {"lone continuation", "\x80"},
        {"2-byte lead then ASCII", "\xC3" "A"},
        {"3-byte lead cut by ASCII", "\xE2\x82" "A"},
        {"4-byte lead cut by a lead", "\xF0\x9F\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The "ab" prefix shows the text before the fault is converted; the "cd" suffix shows
        // nothing after it is.
        const std::string in = "ab" + c.bad + "cd";
        const Utf8Run run = runUtf8ToUtf16(in, strictConversion);
        EXPECT_EQ(run.result, sourceIllegal);
        // Consumed 2 means the cursor rests on the first byte of the bad sequence, not inside it.
        EXPECT_EQ(run.consumed, 2u);
        EXPECT_EQ(run.out, u"ab");
    }
}

// Lenient conversion replaces each maximal ill-formed part by one U+FFFD.
TEST(Utf8ToUtf16, LenientReplacesMaximalSubparts)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    // A byte that can start no well-formed sequence gives one U+FFFD per byte, while a valid but
    // cut prefix gives one U+FFFD for the whole prefix, as the "\xE2\x82" "A" case shows.
    const Case cases[] = {
        {"a\xC0\x80" "b", u"a\uFFFD\uFFFDb"},
        {"\xE2\x82" "A", u"\uFFFDA"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98" "x\xF0\x9F\x98\x80", u"\uFFFDx\U0001F600"},
    };
    for (const Case& c : cases) {
        const Utf8Run run = runUtf8ToUtf16(c.in, lenientConversion);
        // In lenient mode every case ends conversionOK with the whole input consumed.
        EXPECT_EQ(run.result, conversionOK);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.consumed, c.in.size());
    }
}

TEST(Utf8ToUtf16, TruncatedCharacterAtTheEndExhaustsTheSource)
{
    // The flag does not matter here: a character cut by the end of the source is not ill-formed
    // yet.
    for (HCConversionFlags flags : {strictConversion, lenientConversion}) {
        for (const std::string tail : {"\xE2\x82", "\xF0\x9F\x98", "\xC3"}) {
            const Utf8Run run = runUtf8ToUtf16("a" + tail, flags);
            EXPECT_EQ(run.result, sourceExhausted);
            // The cursor stays before the cut character, so a caller can append more bytes and
            // resume from there.
            EXPECT_EQ(run.consumed, 1u);
            EXPECT_EQ(run.out, u"a");
        }
    }
    // A cut sequence that is already ill-formed is illegal, not short.
    EXPECT_EQ(runUtf8ToUtf16("a\xE0\x80", strictConversion).result, sourceIllegal);
}

TEST(Utf8ToUtf16, CharacterThatDoesNotFitLeavesBothCursorsAtItsStart)
{
    // Room for one unit: 'a' fills it and the next character has nowhere to go.
    Utf8Run run = runUtf8ToUtf16("a\xE2\x82\xAC", strictConversion, 1);
    EXPECT_EQ(run.result, targetExhausted);
    EXPECT_EQ(run.consumed, 1u);
    EXPECT_EQ(run.out, u"a");

    // A surrogate pair needs two units.
    run = runUtf8ToUtf16("a\xF0\x9F\x98\x80", strictConversion, 2);
    // Room 2 leaves one unit after 'a', and the pair needs two, so neither unit is written.
    EXPECT_EQ(run.result, targetExhausted);
    EXPECT_EQ(run.consumed, 1u);
    EXPECT_EQ(run.out, u"a");
}

TEST(Utf16ToUtf8, SurrogateHandling)
{
    // Lone low surrogate.
    Utf16Run run = runUtf16ToUtf8(u"a\xDC00" u"b", strictConversion);
    EXPECT_EQ(run.result, sourceIllegal);
    // Strict mode stops on the lone low surrogate, one unit in.
    EXPECT_EQ(run.consumed, 1u);
    EXPECT_EQ(run.out, "a");
    run = runUtf16ToUtf8(u"a\xDC00" u"b", lenientConversion);
    EXPECT_EQ(run.result, conversionOK);
    // The three middle bytes are the UTF-8 form of U+FFFD.
    EXPECT_EQ(run.out, "a\xEF\xBF\xBD" "b");

    // High surrogate followed by something other than a low one.
    run = runUtf16ToUtf8(u"\xD800" u"b", strictConversion);
    EXPECT_EQ(run.result, sourceIllegal);
    // A high surrogate followed by a non-surrogate fails at once, with the cursor still on it,
    // rather than waiting for more input.
    EXPECT_EQ(run.consumed, 0u);
    run = runUtf16ToUtf8(u"\xD800" u"b", lenientConversion);
    EXPECT_EQ(run.out, "\xEF\xBF\xBD" "b");

    // Unpaired high surrogate at the end of the source.
    for (HCConversionFlags flags : {strictConversion, lenientConversion}) {
        // A high surrogate ending the source may still be paired by later input, so both modes
        // report sourceExhausted.
        run = runUtf16ToUtf8(u"a\xD83D", flags);
        EXPECT_EQ(run.result, sourceExhausted);
        EXPECT_EQ(run.consumed, 1u);
        EXPECT_EQ(run.out, "a");
    }

    // A pair becomes one 4-byte character; without room for it, nothing moves.
    run = runUtf16ToUtf8(u"\xD83D\xDE00", strictConversion);
    EXPECT_EQ(run.out, "\xF0\x9F\x98\x80");
    // Room 4 leaves 3 bytes after 'a', one short of the 4-byte character.
    run = runUtf16ToUtf8(u"a\xD83D\xDE00", strictConversion, 4);
    EXPECT_EQ(run.result, targetExhausted);
    EXPECT_EQ(run.consumed, 1u);
    EXPECT_EQ(run.out, "a");
}

TEST(Utf32Conversions, EdgeValues)
{
    char16_t units[4] = {};
    // U+10000 is the smallest value that needs a pair, giving D800 DC00.
    const char32_t bmpEdge[] = {0x10000};
    const char32_t* s = bmpEdge;
    char16_t* t = units;
    EXPECT_EQ(convertUtf32ToUtf16(&s, bmpEdge + 1, &t, units + 4, strictConversion), conversionOK);
    EXPECT_EQ(t - units, 2);
    EXPECT_EQ(units[0], 0xD800);
    EXPECT_EQ(units[1], 0xDC00);

    // Just above U+10FFFF, both ends of the surrogate range, and the all-ones value.
    for (char32_t bad : {char32_t(0x110000), char32_t(0xD800), char32_t(0xDFFF), char32_t(0xFFFFFFFF)}) {
        const char32_t in[] = {U'a', bad};
        s = in;
        t = units;
        EXPECT_EQ(convertUtf32ToUtf16(&s, in + 2, &t, units + 4, strictConversion), sourceIllegal);
        // 'a' is converted and both cursors stop at the bad value.
        EXPECT_EQ(s, in + 1);
        EXPECT_EQ(t, units + 1);

        s = in;
        t = units;
        // Lenient mode writes U+FFFD in place of the bad value and goes on.
        EXPECT_EQ(convertUtf32ToUtf16(&s, in + 2, &t, units + 4, lenientConversion), conversionOK);
        EXPECT_EQ(units[1], 0xFFFD);

        char bytes[8] = {};
        s = in;
        char* b = bytes;
        EXPECT_EQ(convertUtf32ToUtf8(&s, in + 2, &b, bytes + 8, strictConversion), sourceIllegal);
        // In UTF-8 too, only the byte for 'a' is written before the stop.
        EXPECT_EQ(b, bytes + 1);
    }

    // A pair with room for one unit only.
    s = bmpEdge;
    t = units;
    // With one unit of room a pair cannot be split, so neither cursor moves.
    EXPECT_EQ(convertUtf32ToUtf16(&s, bmpEdge + 1, &t, units + 1, strictConversion), targetExhausted);
    EXPECT_EQ(s, bmpEdge);
    EXPECT_EQ(t, units);

    // U+10FFFF is the largest scalar value and still takes 4 bytes.
    const char32_t top[] = {0x10FFFF};
    char bytes[4] = {};
    s = top;
    char* b = bytes;
    EXPECT_EQ(convertUtf32ToUtf8(&s, top + 1, &b, bytes + 4, strictConversion), conversionOK);
    // The 4-byte array has no room for a terminator, so the string is built with an explicit
    // length.
    EXPECT_EQ(std::string(bytes, 4), "\xF4\x8F\xBF\xBF");
}

// Every scalar value survives UCS-4 -> UTF-8 -> UTF-16 -> UTF-8, and both
// roads to UTF-16 agree.
TEST(TextConversions, EveryScalarValueRoundTrips)
{
    // Starts at 1 because 0 would end the terminated text, and skips the 2048 surrogates: 0x10FFFF
    // minus 2048 leaves 1112063 values.
    std::u32string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);

    HCConversionResult result = sourceIllegal;
    Owned<char> utf8(ucs4ToUtf8(all.c_str(), &result));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(result, conversionOK);

    Owned<char16_t> viaUtf8(utf8ToUtf16(utf8.get(), &result));
    ASSERT_TRUE(viaUtf8);
    EXPECT_EQ(result, conversionOK);
    Owned<char16_t> direct(ucs4ToUtf16(all.c_str(), &result));
    ASSERT_TRUE(direct);
    EXPECT_EQ(result, conversionOK);
    // Going through UTF-8 and converting directly must give the same units.
    EXPECT_EQ(std::u16string(viaUtf8.get()), std::u16string(direct.get()));

    Owned<char> back(utf16ToUtf8(direct.get(), &result));
    ASSERT_TRUE(back);
    EXPECT_EQ(result, conversionOK);
    // Back in UTF-8, the bytes must match the first conversion exactly.
    EXPECT_EQ(std::strcmp(back.get(), utf8.get()), 0);
}

TEST(IsLegalUtf8, FollowsTheTableOfWellFormedSequences)
{
    struct Case {
        const char* bytes;
        // The length passed to isLegalUtf8, which may differ from the sequence's real length.
        int length;
        bool legal;
    };
    const Case cases[] = {
        {"A", 1, true},
        {"\x7F", 1, true},
        {"\x80", 1, false},
        {"\xC2\x80", 2, true},
        {"\xC0\x80", 2, false},
        {"\xC1\xBF", 2, false},
        {"\xDF\xBF", 2, true},
        {"\xE0\xA0\x80", 3, true},
        {"\xE0\x9F\xBF", 3, false},
        {"\xED\x9F\xBF", 3, true},
        {"\xED\xA0\x80", 3, false},
        {"\xEF\xBF\xBF", 3, true},
        {"\xF0\x90\x80\x80", 4, true},
        {"\xF0\x8F\xBF\xBF", 4, false},
        {"\xF4\x8F\xBF\xBF", 4, true},
        {"\xF4\x90\x80\x80", 4, false},
        {"\xF5\x80\x80\x80", 4, false},
        {"\xC3\xA9", 1, false}, // length shorter than the sequence
        {"A", 2, false},        // longer than the sequence
        {"A", 0, false},
        {"\xF0\x90\x80\x80", 5, false},
    };
    // The case index, from pointer arithmetic, identifies a failing row.
    for (const Case& c : cases)
        EXPECT_EQ(isLegalUtf8(c.bytes, c.length), c.legal) << "case " << (&c - cases);
}

TEST(AllocatingConversions, StopAtIllegalInputKeepingATerminatedPrefix)
{
    HCConversionResult result = conversionOK;
    // The block holds the terminated prefix "ab" even though the result is sourceIllegal.
    Owned<char16_t> wide(utf8ToUtf16("ab\xC0\x80" "cd", &result));
    ASSERT_TRUE(wide);
    EXPECT_EQ(result, sourceIllegal);
    EXPECT_EQ(std::u16string(wide.get()), u"ab");

    Owned<char> narrow(utf16ToUtf8(u"x\xDC00y", &result));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(result, sourceIllegal);
    EXPECT_STREQ(narrow.get(), "x");

    // A high surrogate right before the terminator is unpaired.
    narrow.reset(utf16ToUtf8(u"x\xD800", &result));
    EXPECT_EQ(result, sourceIllegal);
    EXPECT_STREQ(narrow.get(), "x");

    // Each allocating form returns null for null input.
    EXPECT_EQ(utf8ToUtf16(nullptr), nullptr);
    EXPECT_EQ(utf16ToUtf8(nullptr), nullptr);
    EXPECT_EQ(ucs4ToUtf8(nullptr), nullptr);
    EXPECT_EQ(ucs4ToUtf16(nullptr), nullptr);

    // Empty input still gives a block holding only the terminator, unlike null input.
    Owned<char> empty(utf16ToUtf8(u""));
    ASSERT_TRUE(empty);
    EXPECT_STREQ(empty.get(), "");
}

// Characters above U+FFFF take 4 bytes or 2 units: the blocks have room.
TEST(AllocatingConversions, Ucs4KeepsCharactersBeyondTheBmp)
{
    // The trailing 0 terminates the UCS-4 text.
    const char32_t text[] = {0x1F600, 0x10FFFF, 0};
    HCConversionResult result = sourceIllegal;
    Owned<char> utf8(ucs4ToUtf8(text, &result));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(result, conversionOK);
    EXPECT_STREQ(utf8.get(), "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");

    Owned<char16_t> utf16(ucs4ToUtf16(text, &result));
    ASSERT_TRUE(utf16);
    EXPECT_EQ(result, conversionOK);
    EXPECT_EQ(std::u16string(utf16.get()), u"\U0001F600\U0010FFFF");
}

TEST(MultiEncodingString, MakesTheMissingFormOnceAndKeepsIt)
{
    MultiEncodingString text("abc");
    const char16_t* first = text.utf16();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"abc");
    // A second call returns the same pointer: the form is made once and kept.
    EXPECT_EQ(text.utf16(), first);
    EXPECT_STREQ(text.utf8(), "abc");

    // A UTF-16 source with a pair; the UTF-8 form is made from it on request.
    MultiEncodingString wide(u"\u00e9\U0001F600");
    EXPECT_STREQ(wide.utf8(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(std::u16string(wide.utf16()), u"\u00e9\U0001F600");
}

TEST(MultiEncodingString, SetReplacesEveryForm)
{
    MultiEncodingString text("old");
    // Forcing the UTF-16 form to exist shows the set below drops it.
    ASSERT_NE(text.utf16(), nullptr);
    text.setUtf16(u"new");
    // The UTF-8 form comes from the new text, not from the UTF-16 form made from "old".
    EXPECT_STREQ(text.utf8(), "new");

    // Setting from one of its own forms.
    text.setUtf8(text.utf8());
    // The text must survive although the argument pointed into the form being replaced.
    EXPECT_STREQ(text.utf8(), "new");
    EXPECT_EQ(std::u16string(text.utf16()), u"new");

    // Null leaves no form, and neither getter makes one.
    text.setUtf8(nullptr);
    EXPECT_EQ(text.utf8(), nullptr);
    EXPECT_EQ(text.utf16(), nullptr);

    // The cast picks the UTF-8 constructor; a bare nullptr would match both.
    MultiEncodingString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.utf16(), nullptr);
}

// Getters lock the process-wide mutex, which is recursive: a thread that
// already holds it may still ask for a form.
TEST(MultiEncodingString, GetterUnderTheHeldMutex)
{
    MultiEncodingString text("x");
    HCWinMutexLock lock(textConversionMutex());
    // The test lock must really hold the mutex before the getter locks it again.
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(std::u16string(text.utf16()), u"x");
}

TEST(MultiEncodingString, SharedBetweenThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    // A fresh object each round, so threads race again to make the form.
    for (int round = 0; round < kRounds; ++round) {
        MultiEncodingString shared("shared \xE2\x82\xAC text");
        std::vector<const char16_t*> seen(kThreads, nullptr);
        // Each call stores the pointer its thread got at its own index, so no two threads write
        // the same slot.
        hcos::testing::runTogether(kThreads, [&](int t) { seen[t] = shared.utf16(); });
        // All threads see one pointer, so only one UTF-16 form was made and kept.
        for (const char16_t* p : seen)
            ASSERT_EQ(p, seen[0]);
        ASSERT_EQ(std::u16string(seen[0]), u"shared \u20AC text");
    }
}

// Objects of their own on each thread, all converting under the one mutex.
TEST(MultiEncodingString, ManyObjectsOnManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // A distinct text per thread and iteration, so a mixed-up form would show.
                const std::string s = "t" + std::to_string(t) + "-" + std::to_string(i);
                MultiEncodingString text(s.c_str());
                const char16_t* wide = text.utf16();
                // Sets from the object's own UTF-16 form, then asks for UTF-8, which must be
                // rebuilt from it.
                text.setUtf16(wide);
                // The null check comes first because comparing a std::string with a null pointer
                // is undefined.
                if (!text.utf8() || s != text.utf8())
                    ++failures;
            }
        });
    // All threads finish before the failure count is read.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
