// The program's resource ids and the texts of its string table.
#pragma once

#include "app/framework/AfxCmd.h"

inline constexpr UINT IDR_MAIN = 128;
inline constexpr UINT IDD_ABOUT = 100;
inline constexpr UINT IDD_TRANSFORM_PROPERTIES = 136;

enum : UINT {
    ID_VIEW_SHOW_ATTRACTOR = 32771,
    ID_VIEW_SHOW_IMAGE = 32772,
    ID_IMAGE_HORIZ_FLIP = 32773,
    ID_IMAGE_AVERAGE = 32774,
    ID_IMAGE_SAVE = 32775,
    ID_FRACTAL_APPLY_TRANSFORM = 32777,
    ID_FRACTAL_FIND_TRANSFORM = 32778,
    ID_FRACTAL_DEFINE_BLOCKS = 32779,
    ID_FRACTAL_FIND_REFINED = 32780,  // the opt-in refined search, after Find Transform
    ID_FRACTAL_CANCEL = 32781,        // stops the running job
    ID_IMAGE_LOAD_TARGET = 32782,     // as a click into the Target Image window
    ID_IMAGE_LOAD_STARTER = 32783,    // as a click into the IFS Attractor window
    ID_IMAGE_SAVE_TARGET_BMP = 32784,     // the target image as an 8-bit BMP file
    ID_IMAGE_SAVE_ATTRACTOR_BMP = 32785,  // the shown iterate as an 8-bit BMP file
    // Looking inside the transform: the zoom and grids of the active image window, and
    // the two panels.
    ID_VIEW_ZOOM_IN = 33000,
    ID_VIEW_ZOOM_OUT = 33001,
    ID_VIEW_CHILD_GRID = 33002,
    ID_VIEW_PARENT_GRID = 33003,
    ID_VIEW_BLOCK_INSPECTOR = 33004,
    ID_VIEW_TRANSFORM_STATISTICS = 33005,
    ID_FILE_IMPORT_IMAGE = 33050,              // any picture, made gray and 256 x 256, as the target
    ID_VIEW_ERROR_MAP = 33051,                 // the Error Map window
    ID_VIEW_CONVERGENCE = 33052,               // the Convergence window
    ID_VIEW_RUNS = 33053,                      // the Runs window
    ID_FRACTAL_APPLY_TEN = 33054,              // ten decoding iterations
    ID_FRACTAL_APPLY_UNTIL_CONVERGED = 33055,  // iterations until one changes no pixel
    // The Compress Picture window of the adaptive coder.
    ID_FRACTAL_COMPRESS_PICTURE = 33100,
};

enum : int {
    IDC_PARENT_SPIN = 1000,
    IDC_CHILD_SPIN = 1003,
    IDC_PARENT_EDIT = 1004,
    IDC_CHILD_EDIT = 1005,
    IDC_FIND_BEST_PARENT = 1006,
    IDC_FIND_BEST_ORIENTATION = 1007,
};

// The filters of the file dialogs, in CFileDialog's form.
inline constexpr const char* kDocumentFilter = "Transform documents (*.ifs)|*.ifs|All files (*)|*||";
inline constexpr const char* kImageFilter = "BMP images (*.bmp)|*.bmp|All files (*)|*||";

// The string table entry `id`: a status-bar prompt, then after "\n" a tooltip where
// there is one. Empty for ids without an entry.
const char* LoadString(UINT id);
