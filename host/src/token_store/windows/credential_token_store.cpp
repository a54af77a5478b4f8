// Session tokens in the Windows Credential Manager: one generic credential per user
// name, named by the application identifier, "/" and the name, kept for this user on
// this machine (it does not roam to other machines).
//
// The Credential Manager answers at once from the user's own vault, so the calls
// run on the caller's thread; the time limit of the other stores has nothing to wait for.
// The credential's blob is the kept entry's text (kept_token.hpp): the token with its time.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include "app_identity.hpp"
#include "token_store/kept_token.hpp"
#include "token_store/token_store.hpp"

namespace orv {
namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::wstring target_of(const std::string& username) { return widen(std::string(kAppIdentifier) + "/" + username); }

class CredentialTokenStore final : public TokenStore {
public:
    bool save(const std::string& username, const KeptToken& kept) override {
        const std::string token = kept_token_text(kept);
        std::wstring target = target_of(username);
        std::wstring user = widen(username);
        std::wstring comment = widen(std::string(kProductName) + " session");
        if (token.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(token.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(token.data()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = user.data();
        return CredWriteW(&credential, 0) != FALSE;
    }

    TokenLookup load(const std::string& username) override {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target_of(username).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            // Nothing stored is an answer; any other failure means no store.
            return {GetLastError() == ERROR_NOT_FOUND, std::nullopt, std::nullopt};
        }
        std::string token(reinterpret_cast<const char*>(credential->CredentialBlob),
                          credential->CredentialBlobSize);
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return lookup_of(kept_token_from_text(token));
    }

    bool remove(const std::string& username) override {
        // Nothing to delete is not a failure.
        return CredDeleteW(target_of(username).c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
    }
};

}  // namespace

std::unique_ptr<TokenStore> make_system_token_store(std::chrono::milliseconds) {
    return std::make_unique<CredentialTokenStore>();
}

}  // namespace orv
