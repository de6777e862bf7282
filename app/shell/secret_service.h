#pragma once
// The keyring on Linux: the Secret Service through libsecret. Items carry the
// attributes "service" and "account"; there is never a fallback that keeps a
// secret anywhere else.

#include "app/desktop.h"

namespace vantrel::shell {

class SecretServiceStore final : public app::SecretStore {
  public:
    std::expected<std::optional<std::string>, std::string>
    find_secret(const std::string& service, const std::string& account) override;
    std::expected<void, std::string> store_secret(const std::string& service,
                                                  const std::string& account,
                                                  const std::string& label,
                                                  std::string_view secret) override;
    std::expected<void, std::string> delete_secret(const std::string& service,
                                                   const std::string& account) override;
};

} // namespace vantrel::shell
