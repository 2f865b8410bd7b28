// tests/support/SendFixture.h -- the folders of a send, and the check after it.
//
// Every test that breaks a send and then sends again (the failure sweep, the
// power cut, the journal's, the killed sends) ends on the same promise: the
// status is 0, the database holds the prepared bytes, it is alone in its
// folder (no journal or copy beside it), and nothing is left in the
// library's temporary folder. SendFixture holds the two folders -- the
// database's own, and the temporary folder the library sees, made second so
// that it is the innermost TempFolder -- and checks that promise once, for
// all of them.
//
// It is a member, not a base: made after any folder of the test's own, so
// that its temporary folder is the innermost one and the library's.
#ifndef MORVATCH_TESTS_SUPPORT_SENDFIXTURE_H
#define MORVATCH_TESTS_SUPPORT_SENDFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error/Status.h"
#include "plugin/SendPrepInfo.h"
#include "support/TempFolder.h"

namespace testsupport {

class SendFixture {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The database's name in its folder.
    static constexpr const char* kDatabaseName = "book.pdb";

    // The database's full path.
    std::string Database() const { return databaseFolder_.Join(kDatabaseName); }

    const TempFolder& DatabaseFolder() const { return databaseFolder_; }
    // The library's temporary folder while the fixture lives.
    const TempFolder& TemporaryFolder() const { return temporaryFolder_; }

    // Makes the database hold exactly `bytes`.
    ::testing::AssertionResult PutDatabase(const Bytes& bytes) const;

    // One send of the database, as a host with a descriptor sends it
    // (PrepFileForSendingEx), or without one (PrepFileForSending).
    HStatus Send(const SendPrepInfo& info) const;
    HStatus SendWithoutDescriptor() const;

    // The database holds `prepared`, alone in its folder, and nothing is in
    // the temporary folder; otherwise what is not so.
    ::testing::AssertionResult OnlyThePreparedBookIsLeft(const Bytes& prepared) const;
    // The same, after a send that answered `status`, which must be 0.
    ::testing::AssertionResult SentAndOnlyThePreparedBookIsLeft(HStatus status,
                                                                const Bytes& prepared) const;

    // Removes everything but the database from both folders, so that the
    // next round of a loop starts clean after a broken one.
    void ClearStrays() const;

private:
    TempFolder databaseFolder_;
    TempFolder temporaryFolder_;
};

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_SENDFIXTURE_H
