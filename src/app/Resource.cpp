// The string table: the prompts of the commands, the titles and the idle message.
#include "app/Resource.h"

namespace {

// One row of the table: a resource id and the literal text shown for it.
struct StringEntry {
    // The lookup key. It has to be unique, because LoadString stops at the first match and a
    // second row with the same id could not be reached.
    UINT id;
    // Points at a string literal, which lives as long as the program, so the pointer is handed out
    // without copying and must not be freed.
    const char* text;
};

// The array takes its size from the rows, so a new text needs just another row. The IDR_MAIN row
// differs from the prompts: it has the form of MFC's document template string, seven fields split
// by newlines, where the position gives the meaning. Its blank fields 2, 4 and 5 hold places;
// dropping one of those newlines would move "Korvane.Document" out of field 6.
constexpr StringEntry kStrings[] = {
    {IDR_MAIN, "Korvane\n\nKorvan\n\n\nKorvane.Document\nKorvan Document"},
    {ID_IMAGE_HORIZ_FLIP, "Flip the image about a horizontal line."},
    {ID_IMAGE_SAVE, "Saves image to the file \"ImageOut.bmp\""},
    {ID_FRACTAL_FIND_TRANSFORM, "Calculate the parameters to compress the image"},
    {ID_FRACTAL_DEFINE_BLOCKS, "Define the number of parent and child blocks"},
    {ID_FRACTAL_FIND_REFINED, "Find parameters whose attractor is closer to the image"},
    {ID_FRACTAL_CANCEL, "Stop the search and keep the previous transform"},
    {ID_IMAGE_LOAD_TARGET, "Load a 256 x 256 gray BMP as the target image"},
    {ID_IMAGE_LOAD_STARTER, "Load a 256 x 256 gray BMP to start the iteration from"},
    {ID_IMAGE_SAVE_TARGET_BMP, "Save the target image as an 8-bit gray BMP file"},
    {ID_IMAGE_SAVE_ATTRACTOR_BMP, "Save the shown attractor as an 8-bit gray BMP file"},
    {ID_VIEW_ZOOM_IN, "Show the active image window larger, up to 4 x"},
    {ID_VIEW_ZOOM_OUT, "Show the active image window smaller, down to 1 x"},
    {ID_VIEW_CHILD_GRID, "Draw the child grid over the active image window"},
    {ID_VIEW_PARENT_GRID, "Draw the parent grid over the active image window"},
    {ID_VIEW_BLOCK_INSPECTOR, "Show the entry and errors of the child block pointed at"},
    {ID_VIEW_TRANSFORM_STATISTICS, "Count codes, gray-level maps and parent blocks in use"},
    {ID_FILE_IMPORT_IMAGE, "Make any picture the target image, gray and 256 x 256"},
    {ID_VIEW_ERROR_MAP, "Show or hide the map of the error against the target"},
    {ID_VIEW_CONVERGENCE, "Show or hide the PSNR of each iteration"},
    {ID_VIEW_RUNS, "Show or hide the table of the searches"},
    {ID_FRACTAL_APPLY_TEN, "Apply the transform ten times"},
    {ID_FRACTAL_APPLY_UNTIL_CONVERGED, "Apply until an iteration changes no pixel (at most 100)"},
    {ID_FRACTAL_COMPRESS_PICTURE, "Compress any picture at a chosen rate and measure it"},
    {AFX_IDS_APP_TITLE, "Korvane"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_CLOSE, "Close the active document\nClose"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
    {ID_FILE_PAGE_SETUP, "Change the printing options\nPage Setup"},
    {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
    {ID_FILE_PRINT, "Print the active document\nPrint"},
    {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
    {ID_FILE_MRU_FILE1, "Open this document"},
    {ID_FILE_MRU_FILE2, "Open this document"},
    {ID_FILE_MRU_FILE3, "Open this document"},
    {ID_FILE_MRU_FILE4, "Open this document"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
    {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
};

}  // namespace

// Returns the stored pointer of the first row whose id matches.
const char* LoadString(UINT id)
{
    // The scan does not rely on the rows being sorted, so a row may be added anywhere.
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    // Ids such as ID_IMAGE_AVERAGE have a constant but no row and end up here. The result is still
    // a valid pointer, so callers need no null check.
    return "";
}
