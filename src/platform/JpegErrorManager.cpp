#include "platform/JpegErrorManager.h"

namespace {

void JumpWithMessage(j_common_ptr info)
{
    auto *manager = reinterpret_cast<TJpegErrorManager *>(info->err);
    manager->Base.format_message(info, manager->Message);
    std::longjmp(manager->Jump, 1);
}

// Warnings report corrupt but recoverable data, trace messages are for debugging: neither stops the
// work, and nothing is printed.
void IgnoreMessage(j_common_ptr, int) {}

} // namespace

jpeg_error_mgr *TJpegErrorManager::Init()
{
    jpeg_std_error(&Base);
    Base.error_exit = JumpWithMessage;
    Base.emit_message = IgnoreMessage;
    Message[0] = '\0';
    return &Base;
}
