#include "app/tools_and_help.h"

#include "app/kestro_main_frame.h"
#include "commands/get_latest_version_cmd.h"
#include "ostrel/diagnostic_log.h"

namespace kestro {

ToolsAndHelp::ToolsAndHelp(KestroMainFrame& frame, Configger& config, const FrameSettings& settings)
    : frame_(frame), config_(config), settings_(settings) {}

void ToolsAndHelp::latestVersionKnown(const LatestVersionResult& result) {
  if (result.version && *result.version != KS_CURRENT_VERSION) newerVersionFound_ = true;
}

void ToolsAndHelp::whenIdle() {
  if (!newerVersionFound_) return;
  newerVersionFound_ = false;
  // The notice dialog is still to come; until then the diagnostic log records the find.
  KS_LOG_INFO("a newer version is available");
}

}  // namespace kestro
