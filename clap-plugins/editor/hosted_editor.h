#pragma once
// The editor side a plug-in instance keeps: its editor slot over the instance's row key, host,
// the panels' view of the instance and the host's parameter flush.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/plugin_editor.h"

namespace korvane::editor {

// Only the vocoder row and community rows have an editor.
bool row_offers_editor(std::string_view row_key);

class HostedEditor final : public EditorInstance {
 public:
  using RequestFlush = std::function<void()>;

  HostedEditor(std::string_view row_key, const clap_host* host, std::unique_ptr<panels::PanelInstance> panel,
               RequestFlush request_flush, EditorServices services = default_editor_services())
      : key_(row_key),
        host_(host),
        panel_(std::move(panel)),
        request_flush_(std::move(request_flush)),
        slot_(*this, std::move(services)) {}

  std::string_view row_key() const override { return key_; }
  const clap_host* host() const override { return host_; }
  panels::PanelInstance& panel_instance() override { return *panel_; }
  void request_flush() override { request_flush_(); }

  EditorSlot& slot() { return slot_; }

 private:
  std::string key_;
  const clap_host* host_;
  std::unique_ptr<panels::PanelInstance> panel_;
  RequestFlush request_flush_;
  EditorSlot slot_;  // last: dropped first
};

}  // namespace korvane::editor
