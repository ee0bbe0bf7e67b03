// What the document flows say when a step fails without a reason of its own.

export const OPEN_FALLBACK = "Couldn't open this PDF. Try another copy of the file.";
export const PICKER_FALLBACK = "Couldn't open the file picker. Please try again.";
export const SAVE_FALLBACK = "Couldn't save this PDF. Try Save As to choose another folder.";
export const EXPORT_FALLBACK = "Couldn't export this document. Try another format or save location.";
export const REVERT_FALLBACK = "Couldn't reload the saved PDF. Check that the file is still available and try again.";
export const PRINT_FALLBACK = "Couldn't prepare this document for printing. Please try again.";
export const PRINT_PAGES_FALLBACK = "Couldn't prepare these pages for printing. Please try again.";
