/*
 * Checks that an Error keeps the first failure recorded in it and ignores later ones until a fresh
 * record is assigned. It also checks that a message built at run time stays readable through
 * copies after the source text and the original record are gone.
 */
#include <tavik/error.h>

#include <gtest/gtest.h>

namespace tavik {
namespace error_test {

TEST(Error, FirstErrorWins) {
    Error error;
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(error.message, nullptr);
    error.SetFirstError("first", "a.cpp", 1);
    error.SetFirstError("second", "b.cpp", 2);
    error.SetFirstError(std::string("third"), "c.cpp", 3);
    EXPECT_FALSE(error.IsOK());
    EXPECT_STREQ(error.message, "first");
    EXPECT_STREQ(error.file, "a.cpp");
    EXPECT_EQ(error.line, 1);
    error = Error();
    EXPECT_TRUE(error.IsOK());
}

TEST(Error, ComposedMessageSurvivesCopiesOfTheRecord) {
    Error copy;
    {
        Error error;
        std::string text = "value 42 out of range";
        error.SetFirstError(text, "a.cpp", 9);
        // Changing the source text shows that the record holds its own characters.
        text.assign("overwritten");
        copy = error;
        EXPECT_STREQ(error.message, "value 42 out of range");
    }
    EXPECT_STREQ(copy.message, "value 42 out of range");
    Error second(copy);
    // Resetting one copy must not disturb the message another copy still uses.
    copy = Error();
    EXPECT_STREQ(second.message, "value 42 out of range");
    EXPECT_EQ(second.line, 9);
}

}  // namespace error_test
}  // namespace tavik
