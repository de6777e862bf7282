/*
 * Checks the error buffer copy and the newline-split id list at their edges.
 */
#include "native/errbuf.h"

#include <gtest/gtest.h>

using vantrel::native::split_id_list;
using vantrel::native::write_error;

TEST(NativeConventions, ErrorBufferCopiesLikeStrlcpy) {
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    // A size of 1 leaves room only for the terminator, so buf[1] keeps its 'z'; a size of 5 keeps
    // 4 characters.
    write_error(buf, 1, "anything");
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');

    write_error(buf, 5, "capture already running");
    EXPECT_STREQ(buf, "capt");

    std::memset(buf, 'z', sizeof buf);
    write_error(buf, 0, "x");
    write_error(nullptr, 8, "x");
    EXPECT_EQ(buf[0], 'z');
}

TEST(NativeConventions, IdListsDropEmptyPiecesAndKeepTheRestExactly) {
    EXPECT_TRUE(split_id_list(nullptr).empty());
    EXPECT_EQ(split_id_list("\n\nx\n"), std::vector<std::string>{"x"});
    EXPECT_EQ(split_id_list(" a \nb"), (std::vector<std::string>{" a ", "b"}));
}
