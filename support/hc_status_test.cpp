/*
 * Google Test cases for the status support. They check that the exception keeps its code through a
 * throw and a copy, and that statusToHResult ORs in its high bits. They also check that
 * RecordString copies or keeps null, and that the static stack operations do nothing with no stack
 * installed. An installed stack keeps only the last finished status. The fixture installs a member
 * stack for one test and restores the previous one on teardown, so tests without it see none
 * installed.
 */
#include "hc_status.h"

#include <gtest/gtest.h>

using namespace Halcyra;

namespace {

// Installs a stack object for one test and removes it afterwards.
class InstalledStack : public ::testing::Test {
protected:
    void SetUp() override { m_previous = StatusDataStack::install(&m_stack); }
    // Restoring rather than clearing keeps any stack installed outside the test.
    void TearDown() override { StatusDataStack::install(m_previous); }

    StatusDataStack m_stack;
    StatusDataStack* m_previous = nullptr;
};

} // namespace

TEST(HCUtilException, KeepsItsCodeWhenCaught)
{
    try {
        throwOutOfMemory();
        FAIL();
    } catch (const HCUtilException& e) {
        // 8 is HC_OUT_OF_MEMORY, the code throwOutOfMemory throws.
        EXPECT_EQ(e.code(), 8);
    }
    HCUtilException a(50905);
    HCUtilException b(a);
    EXPECT_EQ(b.code(), 50905);
}

TEST(StatusToHResult, SetsTheFailureAndFacilityBits)
{
    EXPECT_EQ(statusToHResult(7), 0x80040007u);
    // 145011 is 0x23673; ORed with 0x80040000 its bit 17 lands beside bit 18, giving 0x80063673
    // rather than a plain sum.
    EXPECT_EQ(statusToHResult(145011), 0x80063673u); // six-digit codes reach into the facility
}

TEST(RecordString, CopiesOrKeepsNull)
{
    RecordString none(nullptr);
    EXPECT_EQ(none.text(), nullptr);
    EXPECT_EQ(none.kind(), Record::kString);
    const char source[] = "";
    RecordString empty(source);
    ASSERT_NE(empty.text(), nullptr);
    // A different pointer shows the text was copied, not kept.
    EXPECT_NE(empty.text(), source);
    EXPECT_STREQ(empty.text(), "");
}

TEST(StatusDataStackAbsent, EveryOperationIsANoOp)
{
    // Holds only while no earlier test leaves a stack installed.
    ASSERT_EQ(StatusDataStack::installed(), nullptr);
    StatusDataStack::beginStatus(7012);
    StatusDataStack::pushString("C:/nowhere.jpg");
    StatusDataStack::end();
    EXPECT_EQ(StatusDataStack::installed(), nullptr);
}

TEST_F(InstalledStack, KeepsOnlyTheLastFinishedStatus)
{
    StatusDataStack::beginStatus(50905);
    StatusDataStack::pushString("first");
    StatusDataStack::end();
    ASSERT_NE(m_stack.lastStatus(), nullptr);
    // Two records: the status record from beginStatus, then the string.
    EXPECT_EQ(m_stack.lastStatus()->size(), 2u);

    StatusDataStack::beginStatus(7252);
    EXPECT_EQ(m_stack.lastStatus(), nullptr); // dropped by the new begin
    StatusDataStack::pushString("second");
    // A null text still adds a record, one whose text is null.
    StatusDataStack::pushString(nullptr);
    StatusDataStack::end();

    const auto* records = m_stack.lastStatus();
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 3u);
    ASSERT_EQ((*records)[0]->kind(), Record::kStatus);
    EXPECT_EQ(static_cast<const RecordStatus&>(*(*records)[0]).code(), 7252);
    EXPECT_STREQ(static_cast<const RecordString&>(*(*records)[1]).text(), "second");
    EXPECT_EQ(static_cast<const RecordString&>(*(*records)[2]).text(), nullptr);
    // end moved the list being built into the finished slot.
    EXPECT_EQ(m_stack.building(), nullptr);
}
