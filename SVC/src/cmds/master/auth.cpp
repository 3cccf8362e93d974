// The user authentication of extended requests: the password checked against the
// user's hash in the shadow file (or the password file when it holds one), compared
// in constant time.
#include "master.h"

#include <crypt.h>
#include <pwd.h>
#include <shadow.h>

#include <cstring>

namespace svcm {

int authenticate(const std::string &user, const std::string &password, uid_t *uid)
{
    if (user.empty() || password.empty())
        return -1;
    struct passwd pw, *pwr = nullptr;
    char buf[16384];
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &pwr) != 0 || pwr == nullptr)
        return -1;
    std::string hash = pw.pw_passwd ? pw.pw_passwd : "";
    struct spwd sp, *spr = nullptr;
    char sbuf[16384];
    if (getspnam_r(user.c_str(), &sp, sbuf, sizeof sbuf, &spr) == 0 && spr != nullptr && spr->sp_pwdp)
        hash = spr->sp_pwdp;
    // A locked or empty hash ("!", "*", "") never matches.
    if (hash.empty() || hash[0] == '!' || hash[0] == '*' || hash == "x")
        return -1;
    struct crypt_data cd;
    memset(&cd, 0, sizeof cd);
    const char *got = crypt_r(password.c_str(), hash.c_str(), &cd);
    if (got == nullptr || got[0] == '*' || strlen(got) != hash.size())
        return -1;
    unsigned char diff = 0;
    for (size_t i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(got[i] ^ hash[i]);
    if (diff != 0)
        return -1;
    *uid = pw.pw_uid;
    return 0;
}

} // namespace svcm
