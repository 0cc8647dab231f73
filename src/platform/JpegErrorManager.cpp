#include "platform/JpegErrorManager.h"

#include <jerror.h>

namespace {

void JumpWithMessage(j_common_ptr info)
{
    auto *manager = reinterpret_cast<TJpegErrorManager *>(info->err);
    manager->Base.format_message(info, manager->Message);
    std::longjmp(manager->Jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

// Warnings that leave every pixel decoded: bytes skipped between two markers, and header values the
// decoder does not know but can do without.
bool LeavesEveryPixelDecoded(int messageCode)
{
    return messageCode == JWRN_EXTRANEOUS_DATA || messageCode == JWRN_JFIF_MAJOR || messageCode == JWRN_ADOBE_XFORM;
}

void StopOnDamage(j_common_ptr info, int level)
{
    if (level < 0 && !LeavesEveryPixelDecoded(info->err->msg_code))
        JumpWithMessage(info);
}

} // namespace

jpeg_error_mgr *TJpegErrorManager::Init(TWarnings warnings)
{
    jpeg_std_error(&Base);
    Base.error_exit = JumpWithMessage;
    Base.emit_message = warnings == TWarnings::StopOnDamage ? StopOnDamage : IgnoreMessage;
    Message[0] = '\0';
    return &Base;
}
