/*
 * Puts up a modal dialog for the loop count, fade-out and ignore-loops setting, and two message
 * boxes, one about the program and one describing an open sound. The dialog needs no resource
 * script: EditSettings assembles its template in memory with DialogTemplate and hands it to
 * Windows along with the caller's PlaySettings pointer. SettingsProc fills the controls from that
 * structure and writes back to it only when OK finds both text fields valid. Outside Windows the
 * same three functions do nothing.
 */
#include "winamp2/config_dialog.h"

#include "core/decoder.h"

#if defined(_WIN32)

namespace {

// Control identifiers of the settings dialog.
constexpr int kLoopsEdit = 101;
constexpr int kFadeEdit = 102;
constexpr int kIgnoreBox = 103;

// Predefined window classes of a dialog item, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// An in-memory dialog template: the header, then each item on a DWORD
// boundary, strings in UTF-16 (only ASCII here).
class DialogTemplate {
 public:
  // The words must follow the DLGTEMPLATE layout exactly. DS_SETFONT is what makes Windows expect
  // the point size and face name after the title, and `items` must equal the number of Item calls
  // that follow.
  DialogTemplate(const char* title, short cx, short cy, WORD items) {
    Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    Dword(0);  // extended style
    Word(items);
    Word(0);
    Word(0);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(title);
    Word(8);  // font size in points
    Text("MS Shell Dlg");
  }

  // Each item must start on a DWORD boundary. Since words_ is 4-byte aligned, an even word count
  // is enough: the header for "Quorvane settings" takes 43 words, so one zero word is added and
  // the first item starts at word 44.
  void Item(WORD windowClass, DWORD style, short x, short y, short cx, short cy, WORD id, const char* text) {
    while (size_ % 2 != 0) Word(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    // 0xFFFF says that the next word is a class atom, not the start of a class name.
    Word(0xFFFF);
    Word(windowClass);
    Text(text);
    Word(0);  // no creation data
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_); }
  bool ok() const { return size_ <= kWords; }

 private:
  static constexpr size_t kWords = 1024;
  // Past the end nothing is stored but size_ still grows, so one ok() call after the last item
  // detects an overflow anywhere in the template.
  void Word(WORD w) {
    if (size_ < kWords) words_[size_] = w;
    ++size_;
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d & 0xFFFF));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(const char* text) {
    // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into the
    // wide character.
    for (; *text != '\0'; ++text) Word(static_cast<WORD>(static_cast<unsigned char>(*text)));
    Word(0);
  }

  alignas(4) WORD words_[kWords] = {};
  size_t size_ = 0;
};

// Whole seconds are shown bare and others with three decimals: 5000 gives "5", 2500 gives "2.500",
// 1050 gives "1.050". Integer arithmetic is used because wsprintfA cannot format floating point.
void ShowFade(HWND dialog, uint32_t ms) {
  char text[32];
  if (ms % 1000 == 0) {
    wsprintfA(text, "%u", ms / 1000);
  } else {
    wsprintfA(text, "%u.%03u", ms / 1000, ms % 1000);
  }
  SetDlgItemTextA(dialog, kFadeEdit, text);
}

// The attribute realigns the stack on entry, since 32-bit Windows callers guarantee only 4-byte
// alignment.
INT_PTR CALLBACK __attribute__((force_align_arg_pointer)) SettingsProc(HWND dialog, UINT message, WPARAM wParam,
                                                                          LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const PlaySettings* settings = reinterpret_cast<const PlaySettings*>(lParam);
      // Only WM_INITDIALOG carries the settings pointer, so it is kept in the dialog for the OK
      // handler.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemInt(dialog, kLoopsEdit, settings->loops, FALSE);
      ShowFade(dialog, settings->fadeMs);
      CheckDlgButton(dialog, kIgnoreBox, settings->ignoreLoops ? BST_CHECKED : BST_UNCHECKED);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        PlaySettings* settings = reinterpret_cast<PlaySettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
        char loopsText[32];
        char fadeText[32];
        GetDlgItemTextA(dialog, kLoopsEdit, loopsText, sizeof loopsText);
        GetDlgItemTextA(dialog, kFadeEdit, fadeText, sizeof fadeText);
        // Parsing goes into a copy, so a bad fade after a good loop count leaves the caller's
        // settings unchanged. Returning without EndDialog keeps the dialog open for correction.
        PlaySettings edited = *settings;
        if (!ParseCount(loopsText, kMaxLoops, &edited.loops)) {
          MessageBoxA(dialog, "Loops: a whole number from 0 (without end) to 100000.", "Quorvane", MB_ICONWARNING);
          return TRUE;
        }
        if (!ParseSeconds(fadeText, kMaxFadeMs, &edited.fadeMs)) {
          MessageBoxA(dialog, "Fade-out: 0 to 3600 seconds, such as 5 or 2.5.", "Quorvane", MB_ICONWARNING);
          return TRUE;
        }
        edited.ignoreLoops = IsDlgButtonChecked(dialog, kIgnoreBox) == BST_CHECKED;
        *settings = edited;
        EndDialog(dialog, 1);
        return TRUE;
      }
      // Escape and the caption's close button arrive here as IDCANCEL too.
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// True only after OK, when `settings` has been updated; Cancel (0) and a failure to create the
// dialog (-1) both give false. The item count passed first must change with the Item calls, whose
// order is also the tab order.
bool EditSettings(WaHwnd parent, HINSTANCE instance, PlaySettings* settings) {
  DialogTemplate dialog("Quorvane settings", 230, 84, 8);
  dialog.Item(kStaticClass, SS_LEFT, 7, 9, 160, 9, 0xFFFF, "Passes through a looping sound (0 = without end):");
  dialog.Item(kEditClass, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 172, 7, 50, 12, kLoopsEdit, "");
  dialog.Item(kStaticClass, SS_LEFT, 7, 27, 160, 9, 0xFFFF, "Fade-out after the last pass, in seconds:");
  dialog.Item(kEditClass, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 172, 25, 50, 12, kFadeEdit, "");
  dialog.Item(kButtonClass, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 44, 215, 10, kIgnoreBox,
              "Ignore loops: play every sound once");
  dialog.Item(kButtonClass, BS_DEFPUSHBUTTON | WS_TABSTOP, 118, 63, 50, 14, IDOK, "OK");
  dialog.Item(kButtonClass, BS_PUSHBUTTON | WS_TABSTOP, 172, 63, 50, 14, IDCANCEL, "Cancel");
  dialog.Item(kStaticClass, SS_LEFT, 7, 66, 100, 9, 0xFFFF, "Applies from the next track.");
  if (!dialog.ok()) return false;
  return DialogBoxIndirectParamA(instance, dialog.get(), parent, SettingsProc, reinterpret_cast<LPARAM>(settings)) == 1;
}

void ShowAbout(WaHwnd parent, const char* description) {
  char text[512];
  wsprintfA(text,
            "%s\n\nPlays the sound files of Japanese PC games, recognised by their content.\n"
            "Settings: loops, fade-out, ignore loops (Configure).",
            description);
  MessageBoxA(parent, text, "About Quorvane", MB_OK | MB_ICONINFORMATION);
}

// Times are split into seconds and milliseconds by integer division, so 83456 ms reads "83.456 s".
void ShowSoundInfo(WaHwnd parent, const Decoder* dec) {
  char text[512];
  const int32_t length = GetLengthMs(dec);
  const int32_t loop = GetLoopMs(dec);
  wsprintfA(text, "%s\n%s, %i kbps, %i bit, %i Hz, %i channel%s\nLength %i.%03i s, loop %i.%03i s",
            GetContainer(dec)->name, GetCodecName(GetCodecId(dec)), GetBitRate(dec) / 1000,
            static_cast<int>(GetBitsPerSample(dec)), static_cast<int>(GetSampleRate(dec)),
            static_cast<int>(GetChannels(dec)), GetChannels(dec) == 1 ? "" : "s", length / 1000, length % 1000,
            loop / 1000, loop % 1000);
  MessageBoxA(parent, text, GetBaseName(dec) != nullptr ? GetBaseName(dec) : "Quorvane", MB_OK | MB_ICONINFORMATION);
}

#else  // no user interface natively

// False is also the answer to Cancel, so a caller sees unchanged settings.
bool EditSettings(WaHwnd /*parent*/, HINSTANCE /*instance*/, PlaySettings* /*settings*/) { return false; }
void ShowAbout(WaHwnd /*parent*/, const char* /*description*/) {}
void ShowSoundInfo(WaHwnd /*parent*/, const Decoder* /*dec*/) {}

#endif
