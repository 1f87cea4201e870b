#pragma once
// What the editor needs of the plug-in instance that owns it.
#include <string_view>

#include "clap-plugins/abi/clap_abi.h"
#include "panels/params/panel_instance.h"

namespace korvane::editor {

class EditorInstance {
 public:
  virtual ~EditorInstance() = default;
  virtual std::string_view row_key() const = 0;
  // Its timer and fd support drive the editor window.
  virtual const clap_host* host() const = 0;
  // Parameters, values, the panel ring and the meters, as the panels reach them.
  virtual panels::PanelInstance& panel_instance() = 0;
  // request_flush of the host's parameter extension, when the host gave one.
  virtual void request_flush() = 0;
};

}  // namespace korvane::editor
