// The shared device helpers, where the emulator's and the application's
// former copies differed: the behaviour both programs rely on is pinned.
#include "device.h"

#include <gtest/gtest.h>

namespace thermkit {
namespace {

TEST(DeviceLineFields, QuotedFieldsLoseQuotesAndEscapes) {
    const std::vector<std::string> fields = DeviceLineFields(
        "direct thermemu://emulated/1?serial=EMU0001 \"Thermkit LT-20\" \"A \\\"b\\\"\" "
        "\"MFG:Thermkit;MDL:LT-20;\" \"\"");
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[kDeviceClass], "direct");
    EXPECT_EQ(fields[kDeviceUri], "thermemu://emulated/1?serial=EMU0001");
    EXPECT_EQ(fields[kDeviceMakeAndModel], "Thermkit LT-20");
    EXPECT_EQ(fields[kDeviceInfo], "A \"b\"");
    EXPECT_EQ(fields[kDeviceId], "MFG:Thermkit;MDL:LT-20;");
    EXPECT_EQ(fields[kDeviceLocation], "");
}

// The emulator's copy skipped words after the URI; a word is a field.
TEST(DeviceLineFields, AWordAfterTheUriIsAField) {
    const std::vector<std::string> fields =
        DeviceLineFields("direct\tthermemu://x LT-20 \"info\" \"ID\"");
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[kDeviceMakeAndModel], "LT-20");
    EXPECT_EQ(fields[kDeviceId], "ID");
}

TEST(DeviceLineFields, ALineWithoutUriHasOneField) {
    EXPECT_EQ(DeviceLineFields("direct").size(), 1u);
    EXPECT_TRUE(DeviceLineFields("  ").empty());
}

TEST(QueryValue, FindsTheKeyOfTheQueryOnly) {
    EXPECT_EQ(QueryValue("thermemu://emulated/1?serial=E1&rate=300", "rate"), "300");
    EXPECT_EQ(QueryValue("thermemu://emulated/1?rate", "rate"), "");
    EXPECT_EQ(QueryValue("thermemu://rate=5/1", "rate"), "");
}

// The application's copy also cut one letter of "ThermkitX..."; only
// "Thermkit " and a model are cut now.
TEST(MakeDeviceId, TheMakeIsCutOnlyBeforeAModel) {
    EXPECT_EQ(MakeDeviceId("Thermkit LT-20"), "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;");
    EXPECT_EQ(MakeDeviceId("Thermkit LT-20", "ZPL"), "MFG:Thermkit;MDL:LT-20;CMD:ZPL;");
    EXPECT_EQ(MakeDeviceId("Thermkitten 5"), "MFG:Thermkit;MDL:Thermkitten 5;CMD:THERMKIT;");
    EXPECT_EQ(MakeDeviceId("Thermkit "), "MFG:Thermkit;MDL:Thermkit ;CMD:THERMKIT;");
}

} // namespace
} // namespace thermkit
