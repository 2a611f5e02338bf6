/*
 * Checks the tokenizer and URN rules with table-driven cases. split drains a tokenizer with
 * nextToken and frees each token through unique_ptr<char[]>. show quotes non-null texts, so a null
 * part and an empty part compare unequal. Each case runs under SCOPED_TRACE so that a failure
 * names its text.
 */
#include "hc_ogcURN.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

std::vector<std::string> split(const char* text, const char* delimiter)
{
    HCStringTokenizer tokens(text);
    std::vector<std::string> out;
    for (;;) {
        std::unique_ptr<char[]> token(tokens.nextToken(delimiter));
        if (!token) {
            return out;
        }
        out.emplace_back(token.get());
    }
}

std::string show(const char* part)
{
    return part ? std::string("\"") + part + "\"" : std::string("null");
}

} // namespace

TEST(StringTokenizer, SplitsAsTheRulesSay)
{
    struct Case {
        const char* text;
        const char* delimiter;
        std::vector<std::string> tokens;
    };
    // Several cases trace the comparison in take. In "a--b-c--d" the lone '-' after b fails the
    // two-byte comparison and scanning resumes, so "b-c" stays whole. In the gmljp2 case the
    // delimiter at the start is the skipped leading one, and the 'g' of the rest matches only the
    // first byte. In the last case the quoted "--" is passed over.
    const Case cases[] = {
        {"a:\"b:c\":d", ":", {"a", "b:c", "d"}},     // quoted delimiter skipped, quotes dropped
        {":a", ":", {"a"}},                          // one leading delimiter skipped
        {"::a", ":", {"", "a"}},                     // a second one yields an empty token
        {"a::b", ":", {"a", "", "b"}},
        {"1  2", " ", {"1", "", "2"}},               // runs are not collapsed
        {"\"", ":", {"\""}},                         // a lone quote keeps itself
        {"\"\"", ":", {""}},                         // two quotes make the empty token
        {"a:", ":", {"a"}},
        {"", ":", {}},
        {":", ":", {}},
        {"abc", ":", {"abc"}},
        {"x\"y:z", ":", {"x\"y:z"}},                 // an open quote hides the rest
        // several characters: the first found, the rest compared
        {"gmljp2://xml/gml.root-instance", "gmljp2://xml/", {"gml.root-instance"}},
        {"a--b-c--d", "--", {"a", "b-c", "d"}},
        {"a-b", "--", {"a-b"}},
        {"a-\"--\"--b", "--", {"a-\"--\"", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + c.delimiter);
        EXPECT_EQ(split(c.text, c.delimiter), c.tokens);
    }
}

TEST(StringTokenizer, NonEmptyAndReplacingForms)
{
    // The leading blank is skipped. The second blank and the one after a give empty tokens, which
    // nextNonEmptyToken frees. The trailing blank leaves nothing after b.
    HCStringTokenizer tokens("  a  b ");
    std::vector<std::string> got;
    while (char* t = tokens.nextNonEmptyToken(" ")) {
        got.emplace_back(t);
        delete[] t;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    // take set the cursor to null when the text ran out, so a different delimiter still gets null.
    EXPECT_EQ(tokens.nextToken(' '), nullptr); // stays used up

    HCStringTokenizer held("500005 4100075");
    const char* x = held.nextTokenReplacing(' ');
    ASSERT_NE(x, nullptr);
    // x is checked before the next call, because that call frees the token x points to.
    EXPECT_STREQ(x, "500005");
    const char* y = held.nextTokenReplacing(' ');
    EXPECT_STREQ(y, "4100075");
    // Running out also frees the held "4100075".
    EXPECT_EQ(held.nextTokenReplacing(' '), nullptr);

    HCStringTokenizer none(nullptr);
    // A null text leaves the cursor null from the start.
    EXPECT_EQ(none.nextToken(':'), nullptr);
}

TEST(OGCURN, ParsesParts)
{
    struct Case {
        const char* text;
        const char* type;
        const char* authority;
        const char* version;
        const char* code;
    };
    // The uppercase and "x-ogc" texts fail the case-sensitive prefix check, so all their parts
    // stay null. In the "method" text, "::" gives an empty version and the code is null because
    // the text ends there.
    const Case cases[] = {
        {"urn:ogc:def:crs:EPSG::4326", "crs", "EPSG", "", "4326"},
        {"urn:ogc:def:uom:EPSG::9001", "uom", "EPSG", "", "9001"},
        {"urn:ogc:def:derivedCRSType:OGC:1.0:image", "derivedCRSType", "OGC", "1.0", "image"},
        {"urn:ogc:def:crs", "crs", nullptr, nullptr, nullptr},
        {"urn:ogc:def:method:EPSG::", "method", "EPSG", "", nullptr},
        {"URN:OGC:DEF:crs:EPSG::4326", nullptr, nullptr, nullptr, nullptr},
        {"urn", nullptr, nullptr, nullptr, nullptr},
        {"urn:ogc", nullptr, nullptr, nullptr, nullptr},
        {"urn:x-ogc:def:crs:EPSG::4326", nullptr, nullptr, nullptr, nullptr},
        {"EPSG", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HCOGCURN urn(c.text);
        // Every case, rejected or not, keeps its text unchanged.
        EXPECT_STREQ(urn.getText(), c.text);
        EXPECT_EQ(show(urn.getObjectType()), show(c.type));
        EXPECT_EQ(show(urn.getAuthority()), show(c.authority));
        EXPECT_EQ(show(urn.getVersion()), show(c.version));
        EXPECT_EQ(show(urn.getCode()), show(c.code));
    }
    // The cast gives the initializer list a single element type.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        HCOGCURN urn(empty);
        EXPECT_EQ(urn.getText(), nullptr);
        EXPECT_EQ(urn.getObjectType(), nullptr);
        EXPECT_EQ(urn.getCode(), nullptr);
    }
}

TEST(OGCURN, FormsTextFromParts)
{
    struct Case {
        const char* type;
        const char* authority;
        const char* version;
        const char* code;
        const char* text;
    };
    // Null and empty versions both write "::" and both read back as null. The all-null case writes
    // only the four colons.
    const Case cases[] = {
        {"uom", "EPSG", nullptr, "9001", HC_OGC_URN_UOM_METER},
        {"uom", "EPSG", "", "9102", HC_OGC_URN_UOM_DEGREE},
        {"uom", "EPSG", nullptr, "9201", HC_OGC_URN_UOM_UNITY},
        {"crs", "EPSG", nullptr, "4326", "urn:ogc:def:crs:EPSG::4326"},
        {"crs", "EPSG", nullptr, nullptr, "urn:ogc:def:crs:EPSG::"},
        {"derivedCRSType", "OGC", "1.0", "image", "urn:ogc:def:derivedCRSType:OGC:1.0:image"},
        {nullptr, nullptr, nullptr, nullptr, "urn:ogc:def::::"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HCOGCURN formed(c.type, c.authority, c.version, c.code);
        EXPECT_STREQ(formed.getText(), c.text);
        if (!c.version || !*c.version) {
            EXPECT_EQ(formed.getVersion(), nullptr); // empty parts stay null
        }
        if (!c.type) {
            continue; // "urn:ogc:def::::" parses to empty parts
        }
        // Parsing the text gives the parts back.
        HCOGCURN parsed(formed.getText());
        EXPECT_EQ(show(parsed.getObjectType()), show(formed.getObjectType()));
        EXPECT_EQ(show(parsed.getCode()), show(formed.getCode()));
    }
    // No fixed buffer: a part longer than any the system makes.
    const std::string longCode(5000, '7');
    HCOGCURN big("crs", "EPSG", nullptr, longCode.c_str());
    EXPECT_EQ(std::string(big.getText()), "urn:ogc:def:crs:EPSG::" + longCode);
    // getText has 22 characters of prefix before the 5000 sevens, and parsing returns exactly the
    // sevens as the code.
    EXPECT_EQ(std::string(HCOGCURN(big.getText()).getCode()), longCode);
}
