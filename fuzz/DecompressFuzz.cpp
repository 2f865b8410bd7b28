// fuzz/DecompressFuzz.cpp -- DecompressRecord on arbitrary bytes.
//
// Every input is one record. Besides "no crash, no sanitizer report", the
// library must agree with the plain decoder of tests/support: the same
// verdict, and on success the same bytes, written once at the target's
// position, with the same expanded length; on refusal HERR_BAD_DATABASE,
// nothing written and an expanded length of 0.
#include <cstdint>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "fuzz/FuzzSupport.h"
#include "pdb/Decompress.h"
#include "tests/support/HardeningReference.h"

namespace {

HFile* gTarget = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    gTarget = new HFile();
    try {
        gTarget->MakeTemp();
        gTarget->Create(kFileTypeBINA, kCreatorAnon);
        gTarget->Open(kOpenReadWriteExclusive);
    } catch (HException*) {
        fuzz::Fail("cannot make the target file");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<std::uint8_t> expected;
    const bool valid = reference::Decompress(data, size, &expected);

    std::uint16_t expanded = 0xBEEF;
    HStatus status = 0;
    std::uint32_t end = 0;
    std::vector<std::uint8_t> written;
    try {
        gTarget->Seek(0, os::kSeekBegin);
        status = DecompressRecord(data, std::uint32_t(size), gTarget, &expanded);
        end = gTarget->Tell();
        written.resize(end);
        gTarget->Seek(0, os::kSeekBegin);
        std::uint32_t got = end;
        if (end) gTarget->Read(written.data(), &got);
        FUZZ_CHECK(got == end, "the written bytes cannot be read back");
    } catch (HException*) {
        fuzz::Fail("a file operation on the target failed");
    }

    if (valid) {
        FUZZ_CHECK(status == 0, "a valid record was refused");
        FUZZ_CHECK(expanded == expected.size(), "wrong expanded length");
        FUZZ_CHECK(written == expected, "wrong expanded bytes");
    } else {
        FUZZ_CHECK(status == HERR_BAD_DATABASE, "a broken record was not refused as damaged");
        FUZZ_CHECK(expanded == 0, "a refused record reported an expanded length");
        FUZZ_CHECK(end == 0, "a refused record wrote to the target");
    }
    return 0;
}
