#pragma once
// The editor side a plug-in instance keeps: its editor slot over the instance's row key, host,
// panel ring and host parameter extension, given as two small functions.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/plugin_editor.h"

namespace korvane::editor {

// Only the vocoder row and community rows have an editor.
bool row_offers_editor(std::string_view row_key);

class HostedEditor final : public EditorInstance {
 public:
  using PushEndGesture = std::function<bool(std::size_t position)>;
  using RequestFlush = std::function<void()>;

  HostedEditor(std::string_view row_key, const clap_host* host, PushEndGesture push_end_gesture,
               RequestFlush request_flush, EditorServices services = default_editor_services())
      : key_(row_key),
        host_(host),
        push_end_gesture_(std::move(push_end_gesture)),
        request_flush_(std::move(request_flush)),
        slot_(*this, std::move(services)) {}

  std::string_view row_key() const override { return key_; }
  const clap_host* host() const override { return host_; }
  bool push_end_gesture(std::size_t position) override { return push_end_gesture_(position); }
  void request_flush() override { request_flush_(); }

  EditorSlot& slot() { return slot_; }

 private:
  std::string key_;
  const clap_host* host_;
  PushEndGesture push_end_gesture_;
  RequestFlush request_flush_;
  EditorSlot slot_;  // last: dropped first
};

}  // namespace korvane::editor
