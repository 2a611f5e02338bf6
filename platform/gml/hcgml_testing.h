// Test helpers of the GML layer (header-only): starting the XML library for
// a test program, reading fixtures, and comparing two trees.
#pragma once

#include "hcgml_document.h"

#include <gtest/gtest.h>
#include <xercesc/util/PlatformUtils.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace hcgml::testing {

// Starts the XML library once for the whole test program.
class XercesEnvironment : public ::testing::Environment {
public:
    // Registered as a global gtest environment, SetUp runs once before the first test and TearDown
    // once after the last, so each Initialize is paired with one Terminate.
    void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
    void TearDown() override { xercesc::XMLPlatformUtils::Terminate(); }
};

inline std::string readFixture(const std::string& name)
{
    // HC_SOURCE_DIR has to be defined when the test is compiled. Binary mode returns the bytes
    // unchanged, and a fixture that cannot be opened yields an empty string rather than an error.
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/testdata/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares two trees node by node; the first difference is a test failure
// naming where it is.
inline void expectSameTree(const GMLElement& a, const GMLElement& b, const std::string& where = "")
{
    // The path grows by one name per level, so a property "gml:pos" under a root "gml:Point"
    // reports "/gml:Point/gml:pos".
    const std::string here = where + "/" + toUTF8(a.getQualifiedName());
    // ASSERT_* returns only from this call. A mismatch stops the comparison of this subtree, but
    // the caller's loop goes on with the remaining siblings. EXPECT_* failures let the loop
    // continue.
    ASSERT_EQ(toUTF8(a.getQualifiedName()), toUTF8(b.getQualifiedName())) << here;
    ASSERT_EQ(toUTF8(a.getNamespaceURI()), toUTF8(b.getNamespaceURI())) << here;
    // Counts are checked before indexing b with a's indices, so unequal lengths never read past
    // b's vector.
    ASSERT_EQ(a.getAttributes().size(), b.getAttributes().size()) << here;
    for (size_t i = 0; i < a.getAttributes().size(); ++i) {
        EXPECT_EQ(toUTF8(a.getAttributes()[i].name.qualifiedName),
                  toUTF8(b.getAttributes()[i].name.qualifiedName)) << here;
        EXPECT_EQ(toUTF8(a.getAttributes()[i].name.namespaceURI),
                  toUTF8(b.getAttributes()[i].name.namespaceURI)) << here;
        EXPECT_EQ(toUTF8(a.getAttributes()[i].value), toUTF8(b.getAttributes()[i].value)) << here;
    }
    ASSERT_EQ(a.getNamespaceDeclarations().size(), b.getNamespaceDeclarations().size()) << here;
    for (size_t i = 0; i < a.getNamespaceDeclarations().size(); ++i) {
        EXPECT_EQ(toUTF8(a.getNamespaceDeclarations()[i].prefix),
                  toUTF8(b.getNamespaceDeclarations()[i].prefix)) << here;
        EXPECT_EQ(toUTF8(a.getNamespaceDeclarations()[i].uri),
                  toUTF8(b.getNamespaceDeclarations()[i].uri)) << here;
    }
    // Object or property is decided by dynamic type, and both sides must agree before either
    // branch casts.
    const auto* oa = dynamic_cast<const GMLObjectNode*>(&a);
    const auto* ob = dynamic_cast<const GMLObjectNode*>(&b);
    ASSERT_EQ(oa != nullptr, ob != nullptr) << here;
    if (oa) {
        ASSERT_EQ(oa->getChildren().size(), ob->getChildren().size()) << here;
        for (size_t i = 0; i < oa->getChildren().size(); ++i) {
            const GMLObjectChild& ca = oa->getChildren()[i];
            const GMLObjectChild& cb = ob->getChildren()[i];
            // A child whose text is null is taken to be a property and dereferenced as one.
            ASSERT_EQ(ca.text != nullptr, cb.text != nullptr) << here;
            if (ca.text) {
                EXPECT_EQ(toUTF8(ca.text->text()), toUTF8(cb.text->text())) << here;
            } else {
                expectSameTree(*ca.property, *cb.property, here);
            }
        }
        return;
    }
    // Anything that is not an object node is treated as a property node.
    const auto& pa = static_cast<const GMLPropertyNode&>(a);
    const auto& pb = static_cast<const GMLPropertyNode&>(b);
    ASSERT_EQ(pa.getValues().size(), pb.getValues().size()) << here;
    for (size_t i = 0; i < pa.getValues().size(); ++i) {
        const GMLValueNode& va = *pa.getValues()[i];
        const GMLValueNode& vb = *pb.getValues()[i];
        ASSERT_EQ(va.isObjectNode(), vb.isObjectNode()) << here;
        if (va.isObjectNode()) {
            // isObjectNode() was true on both sides, which is what the downcast from GMLValueNode
            // relies on.
            expectSameTree(static_cast<const GMLObjectNode&>(va), static_cast<const GMLObjectNode&>(vb),
                           here);
        } else {
            // Literals are compared by their text only.
            EXPECT_EQ(toUTF8(va.getText()), toUTF8(vb.getText())) << here;
        }
    }
}

} // namespace hcgml::testing
