// platform/win32/UsersAlone.h -- the rights of a file or folder that is its
// user's alone.
//
// POSIX makes the library's private files 0600 and its folder 0700 in the
// call that makes them. On Windows a new file or folder takes the rights its
// parent passes on, and in the user's profile those are the user's own (with
// the system's and the administrators'). Wine keeps rights only as the Unix
// mode, which it takes from the rights an object is made with; made with
// none, a folder is 0755 and a file 0644, readable by every local user. So
// what must be the user's alone -- the private folder, the key, a journal --
// is made with a security descriptor that grants the user who runs us, and
// nobody else, the rights to it, and takes nothing from its parent: Windows
// lets no one else in, and Wine makes the folder 0700 and the file 0600 (its
// descriptor is built for Wine's mapping: see UserState.cpp).
//
// The descriptor is laid out here, as winnt.h describes it. On Windows the
// user's SID comes from the token, through advapi32.dll's functions, loaded
// while the object lives by its full path in the system folder, as the
// random source's are; under Wine no token is asked (see UserState.cpp).
// Nothing is added to the plug-in's imports: KERNEL32.dll, msvcrt.dll and
// SYNC20.dll stay the only ones.
#ifndef MORVATCH_PLATFORM_WIN32_USERSALONE_H
#define MORVATCH_PLATFORM_WIN32_USERSALONE_H

#include <windows.h>

namespace os {
namespace win32 {

class UsersAloneRights {
public:
    enum class Kind { File, Folder };
    explicit UsersAloneRights(Kind kind);
    // Lets go of advapi32.dll; the last error is kept as it was.
    ~UsersAloneRights();
    UsersAloneRights(const UsersAloneRights&) = delete;
    UsersAloneRights& operator=(const UsersAloneRights&) = delete;

    // What to make the object with: null where no descriptor could be made
    // (the object then takes its parent's rights, as any other does).
    SECURITY_ATTRIBUTES* Attributes() { return made_ ? &attributes_ : nullptr; }

private:
    // The token's user (a TOKEN_USER and its SID), and the one-entry ACL.
    static constexpr DWORD kUserSize = 128;
    static constexpr DWORD kAclSize = 128;

    bool Make(Kind kind);
    // The token's user into user_ (Windows).
    bool FindTheUser();

    HMODULE advapi_ = nullptr;
    bool made_ = false;
    SECURITY_ATTRIBUTES attributes_ = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    alignas(8) BYTE user_[kUserSize] = {};
    alignas(8) BYTE acl_[kAclSize] = {};
    // OWNER RIGHTS (S-1-3-4), the SID of Wine's descriptor (see Make).
    SID ownerRights_ = {
        SID_REVISION, 1, SECURITY_CREATOR_SID_AUTHORITY, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};
};

}  // namespace win32
}  // namespace os

#endif  // MORVATCH_PLATFORM_WIN32_USERSALONE_H
