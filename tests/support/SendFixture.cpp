// tests/support/SendFixture.cpp -- the folders of a send, and the check after it.
#include "support/SendFixture.h"

#include <cstdio>
#include <sstream>

#include "plugin/Exports.h"

namespace testsupport {

::testing::AssertionResult SendFixture::PutDatabase(const Bytes& bytes) const {
    if (WriteWholeFile(Database(), bytes)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot write " << Database();
}

HStatus SendFixture::Send(const SendPrepInfo& info) const {
    // The temporary path string lives until the call returns, so the pointer is valid only during
    // the send.
    return PrepFileForSendingEx(Database().c_str(), &info);
}

HStatus SendFixture::SendWithoutDescriptor() const {
    return PrepFileForSending(Database().c_str(), 0, "");
}

::testing::AssertionResult SendFixture::OnlyThePreparedBookIsLeft(const Bytes& prepared) const {
    const Bytes now = ReadFileBytes(Database());
    // Contents are compared before the folders are listed, so a wrong book is reported first and
    // strays beside it go unmentioned.
    if (now != prepared)
        return ::testing::AssertionFailure()
               << "the book is not the prepared one (" << now.size() << " bytes, the prepared one "
               << prepared.size() << ")";
    const std::vector<std::string> beside = ListFolder(databaseFolder_.Path());
    // ListFolder gives names, not paths, so one equality check covers both an extra entry and a
    // missing database.
    if (beside != std::vector<std::string>{kDatabaseName}) {
        std::ostringstream names;
        for (const std::string& name : beside) names << " " << name;
        return ::testing::AssertionFailure()
               << "the book is not alone in its folder:" << names.str();
    }
    const std::vector<std::string> left = ListFolder(temporaryFolder_.Path());
    if (!left.empty())
        return ::testing::AssertionFailure() << left.front() << " is left in the temporary folder ("
                                             << left.size() << " file(s))";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SendFixture::SentAndOnlyThePreparedBookIsLeft(
    HStatus status, const Bytes& prepared) const {
    // A non-zero status ends the check here, before the files are looked at, so the message names
    // the status rather than its consequences.
    if (status != 0)
        return ::testing::AssertionFailure()
               << "the send answered 0x" << std::hex << status << ", not 0";
    return OnlyThePreparedBookIsLeft(prepared);
}

void SendFixture::ClearStrays() const {
    // ListFolder returns a finished list, so removing entries does not disturb the loop. Results
    // are not checked: whatever cannot be removed stays, and a later check will find it.
    for (const std::string& name : ListFolder(databaseFolder_.Path()))
        if (name != kDatabaseName) std::remove(databaseFolder_.Join(name).c_str());
    // Nothing is spared here, because a finished send must leave this folder empty.
    for (const std::string& name : ListFolder(temporaryFolder_.Path()))
        std::remove(temporaryFolder_.Join(name).c_str());
}

}  // namespace testsupport
