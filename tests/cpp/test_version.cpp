/*
 * Checks that version_string turns -alpha and -beta suffixes into a and b, leaving plain and -rc
 * versions unchanged.
 */
#include "check.hpp"
#include "vexil/version.hpp"

TEST("version string rewrites -alpha and -beta markers") {
    CHECK_EQ(vexil::version_string("1.2.0-beta2"), std::string("1.2.0b2"));
    CHECK_EQ(vexil::version_string("1.2.0-alpha1"), std::string("1.2.0a1"));
    CHECK_EQ(vexil::version_string("1.2.0"), std::string("1.2.0"));
    CHECK_EQ(vexil::version_string("1.2.0-rc1"), std::string("1.2.0-rc1"));
}
