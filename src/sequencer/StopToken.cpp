#include "sequencer/StopToken.h"

namespace zep {

bool StopToken::BeforeLine() {
    if (!Stopping()) host_.DeliverPendingStop();
    return Stopping();
}

} // namespace zep
