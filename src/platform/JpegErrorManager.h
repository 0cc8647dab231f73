#pragma once

#include <csetjmp>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared

#include <jpeglib.h>

// libjpeg's fatal errors as a jump back to the function that started the work: error_exit formats
// the message into Message and longjmps to Jump. The function that arms Jump (with setjmp) and every
// frame between it and libjpeg must own no object with a destructor; it returns false and its C++
// caller throws the message afterwards. Trace messages are dropped.
struct TJpegErrorManager {
    jpeg_error_mgr Base; // first, so libjpeg's pointer to it points to the whole manager
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];

    // What a warning does. Reading a header or encoding: it leaves the work whole and is dropped.
    // Decoding: it means damaged picture data (the data ends early, a code no table has, a marker inside
    // the scan), which libjpeg would fill with grey and go on, so it stops the work with its message;
    // only warnings that leave every pixel decoded are dropped.
    enum class TWarnings { Ignore, StopOnDamage };

    // Sets up the manager and returns what goes into the codec object's err field.
    jpeg_error_mgr *Init(TWarnings warnings = TWarnings::Ignore);
};
