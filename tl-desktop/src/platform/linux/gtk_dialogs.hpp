#pragma once
// Start-up's message boxes as native GTK dialogs, titled "Tessaline".

#include "tl/desktop/startup.hpp"

namespace tl::desktop::platform {

class GtkDialogs final : public startup::Dialogs {
 public:
  void tell(startup::Level level, const std::string& text) override;
  startup::Answer ask_unreadable(const std::string& detail) override;
  bool ask_plain_file(const std::string& reason) override;
};

}  // namespace tl::desktop::platform
