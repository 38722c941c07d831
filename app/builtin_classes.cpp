// The static list of built-in classes. Subsystems never link to each other's
// classes: everything the player uses is found through the class registry,
// so this list is the only place that names them.
#include "app/builtin_classes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/dialog.h"
#include "app/native_controls.h"
#include "app/native_ui.h"
#include "app/player_reports.h"
#include "app/channel_views.h"
#include "app/library_lists.h"
#include "app/library_views.h"
#include "app/file_associations.h"
#include "app/launcher_menu.h"
#include "app/db_monitor.h"
#include "app/wmp_plugin_host.h"
#include "app/player_app.h"
#include "app/playlist_view.h"
#include "app/viewport.h"

#include "audio/aac_decoder.h"
#include "audio/adpcm.h"
#include "audio/amr.h"
#include "audio/dmo_codec.h"
#include "audio/gsm.h"
#include "audio/law.h"
#include "audio/mpa_decoder.h"
#include "audio/wma_decoder.h"
#ifndef VELMORA_NO_SPEECH_LIBRARIES
#include "audio/speex.h"
#include "audio/vorbis.h"
#include "formats/ogg/ogg.h"
#include "formats/ogg/vorbis_framing.h"
#endif
#include "engine/codec.h"
#include "engine/demux/demux.h"
#include "engine/equalizer.h"
#include "engine/flow.h"
#include "engine/format_manager.h"
#include "engine/null_output.h"
#include "engine/output.h"
#include "engine/player/player.h"
#include "engine/playlist_format.h"
#include "engine/probe.h"
#include "engine/profile.h"
#include "engine/raw_format.h"
#include "engine/timer.h"
#include "engine/wave.h"
#include "engine/wave_base.h"
#include "formats/asf/asf.h"
#include "formats/avi.h"
#include "formats/flv.h"
#include "formats/midi.h"
#include "formats/mkv/mkv_reader.h"
#include "formats/mp4/mp4.h"
#include "formats/mpeg_ps.h"
#include "formats/nsv.h"
#include "formats/playlist.h"
#include "formats/ts/ts.h"
#include "formats/wav.h"
#include "formats/web_mjpeg.h"
#ifndef VELMORA_NO_FORMAT_LIBRARIES
#include "formats/flac.h"
#include "formats/musepack.h"
#include "formats/wavpack.h"
#endif
#include "engine/idct/idct.h"
#include "engine/idct/idct_codec.h"
#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "h264/avc_node.h"
#include "library/library_manager.h"
#include "library/media_info.h"
#include "library/media_library.h"
#include "library/table.h"
#include "net/channel.h"
#include "net/download.h"
#include "net/http_stream.h"
#include "net/network_settings.h"
#include "net/rtp_payload.h"
#include "net/rtp_record.h"
#include "net/rtp_stream.h"
#include "net/rtsp.h"
#include "net/sdp.h"
#include "net/secure_tcp_stream.h"
#include "net/server.h"
#include "net/tcp_stream.h"
#include "net/video_channel.h"
#include "platform/system_decoders.h"
#include "ui/batch.h"
#include "ui/control.h"
#include "ui/data_holder.h"
#include "ui/drawables.h"
#include "ui/edit_list.h"
#include "ui/enum_box.h"
#include "ui/desktop.h"
#include "ui/gadget.h"
#include "ui/grid.h"
#include "ui/hotkey.h"
#include "ui/hotkey_list.h"
#include "ui/key.h"
#include "ui/list_view.h"
#include "ui/menu.h"
#include "ui/menu_bar.h"
#include "ui/page_browser.h"
#include "ui/progress_bar.h"
#include "ui/properties.h"
#include "ui/report_list.h"
#include "ui/scroll_area.h"
#include "ui/skin_loader.h"
#include "ui/skin_values.h"
#include "ui/slider.h"
#include "ui/split.h"
#include "ui/template.h"
#include "ui/transform.h"
#include "ui/window_base.h"
#include "video/idct/chip_kernels.h"
#include "video/idct/soft_idct.h"
#include "video/jpeg/jpeg_decoder.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/msmpeg4v3.h"
#include "video/picture/picture.h"
#include "video_out/ddraw/ddraw_output.h"
#include "video_out/epson/epson_output.h"
#include "video_out/fb/direct_output.h"
#include "video_out/fb/raw_fb_output.h"
#include "video_out/gdi/gdi_output.h"
#include "video_out/headless_output.h"
#include "video_out/imageon/imageon_output.h"
#include "video_out/memory_surface.h"
#include "video_out/overlay.h"
#include "video_out/pvr2700/pvr2700_output.h"
#include "video_out/qtv/qtv_output.h"
#include "video_out/xscale/xscale_output.h"

namespace {

// Where the socket layer starts in the list.
const MetaEntry kNetworkStart[] = {MetaEnd(0)};

// Registration order: bases before the classes derived from them (a class
// whose parent is not registered yet waits for it), singletons last.
const MetaEntry* const kBuiltInClasses[] = {
    nullptr,  // placeholder so the list is never empty; skipped below
    // Playback engine: the flow root, the codec and output bases, the clocks
    // and the null outputs.
    g_FlowClasses,
    g_CodecClasses,
    g_OutputClasses,
    g_TimerClasses,
    g_NullOutputClasses,
    // The ten-band equalizer EQUA (a codec singleton the player splices in
    // front of the audio output).
    g_EqualizerClass,
    // Profile sets: the base PRF_, the colour profile COLO and the equalizer
    // profiles EQPR (after EQUA, which it takes at construction).
    g_ProfileClasses,
    g_DemuxerClass,  // FMTB: the base of every container reader (parent FMTM)
    g_RawFormatClasses,    // RAWA, RAWI: raw audio and single-picture file bases (parent FMTB)
    g_FormatManagerClass,  // FMNG: the media-session base of the player
    // The wave-out audio output (WAVT, its clock, embedded; WAVE) and the
    // wave-output base WAVO, which no class derives from.
    g_WaveBaseClass,
    g_WaveClasses,
    // Container formats.
    g_WavReaderClasses,  // RWAV, RAIF
    g_AviReaderClasses,  // RAVI: AVI and OpenDML
    g_NsvReaderClasses,  // RNSV
    g_Mp4ReaderClass,    // MP4F: MP4, MOV and 3GP
    // Playlists: the playlist format base (FMTL, parent FMTM), the ASX, PLS
    // and M3U readers and writers, and the RSS feed reader.
    g_PlaylistFormatClass,
    g_AsxPlaylistClass,  // RASX
    g_PlsPlaylistClass,  // PLS_
    g_M3uPlaylistClass,  // M3U_
    g_RssFeedClass,      // RSS_
    g_FlvReaderClass,    // RFLV: Flash Video
    g_AsfReaderClasses,  // RASF: ASF files
    g_MpegPsClasses,     // MPEG: program streams; MVCD: Video CD files (parent MPEG)
    // MPEG transport streams: the filter in front of the input (TSST,
    // parent STRP) and the reader of its records (TSFM).
    g_TsFilterClass,
    g_TsReaderClass,
    g_MatroskaReaderClasses,  // MATR: Matroska (MKV, MKA)
    g_MidiReaderClass,        // ZIZA: MIDI files rendered by the synthesizer kit
#ifndef VELMORA_NO_FORMAT_LIBRARIES
    // Lossless files decoded by their readers through libraries: FLAC,
    // WavPack (WVPF), Musepack (MPCF).
    g_FlacReaderClass,
    g_WavPackReaderClass,
    g_MusepackReaderClass,
#endif

    // Audio decoders: the WMA codec (WMAD) and its file class (WMAF, which
    // waits for the ASF reader).
    g_WmaDecoderClasses,
    // The bridge to the system's decoder objects (ADMO) and its classes
    // WMV_, WMS_, WMVA, WMA_, WMAV, WMP3: each only where its decoder library
    // is present, then with the file class of its media (WMVF, WMAF).
    g_DmoCodecClasses,
    // MPEG audio: the codec (MP3D) and the elementary file reader (MP3_, parent RAWA).
    g_MpegAudioClasses,
    // The AAC codec (CAAC) and raw .aac files (AAC_, on the raw-audio base).
    g_AacDecoderClasses,
    // Speech and block ADPCM codecs: G.711 A-law and u-law (LAW_, ALAW,
    // ULAW), and MS, IMA, QuickTime IMA4 ADPCM and G.726 (ADPC, ADMS, ADIM,
    // ADIQ, G726).
    g_LawDecoderClasses,
    g_AdpcmDecoderClasses,
    // .amr / .awb files (AMFN, AMFW, parent RAWA).
    g_AmrFormatClasses,
#ifndef VELMORA_NO_SPEECH_LIBRARIES
    // Decoders over the speech libraries: GSM 06.10 (GSMC, GSMS), AMR
    // (AMRN, AMRW), Speex (SPEX); Vorbis over Tremor (VORV).
    g_GsmDecoderClasses,
    g_AmrDecoderClasses,
    g_SpeexDecoderClasses,
    g_VorbisDecoderClasses,
    // Ogg files (OGGV) and the same reader for .spx files (SPXL).
    g_OggReaderClasses,
    // Vorbis from other containers into the Ogg reader's form: Ogg pages
    // cut into packets (OGGE) and headers packed into the format (OGGP).
    g_VorbisFramingClasses,
#endif
    // Video decoders: the H.264 codec (AVC_) and raw H.264 files (RAVC).
    g_AvcClasses,
    // Video output: the IDCT interface (IDCT) and the codec base of the
    // decoders that drive it (CCID), the overlay output base (OVLA), the
    // memory surface (VMEM) and the headless output over it (HLVO, only
    // when VELMORA_VIDEO_OUT names a file).
    g_IdctClass,
    g_IdctCodecClass,
    g_OverlayClass,
    g_MemorySurfaceClass,
    g_HeadlessVideoClass,
    // The GDI video output: the fallback that works on every screen.
    g_GdiOutputClass,
    // The raw frame-buffer output: the console's frame buffer, when there is
    // one (without it, it registers the GAPI output in its place); the
    // direct frame-buffer output of the devices whose display memory is known.
    g_RawFbOutputClass,
    g_DirectOutputClass,
    // Outputs that drive display chips directly: the QTv display escapes
    // (QTVO), the Epson graphics controller (S1D1), and the XScale LCD
    // controller's settings node (XSCD) before its outputs (XSC2, XSL2).
    // Each drops out where its chip is missing: on a desktop always, unless
    // a device profile names the simulated chip.
    g_QtvOutputClass,
    // The display driver's DirectDraw library (DRAW): where a device
    // profile names the simulated library.
    g_DDrawOutputClass,
    g_EpsonOutputClass,
    g_XScaleClasses,
    // The 2700G accelerator's decoder (270I) and overlay output (270G).
    g_Pvr2700Classes,
    // The Imageon graphics chip's output (AHI_), which carries the chip's
    // IDCT decoder (AHII).
    g_ImageonOutputClass,
    // The software IDCT engine (SIDC) and its quarter-sample and global
    // motion subclass (SIDA), after the IDCT interface they derive from.
    g_SoftIdctClass,
    g_SoftIdctAspClass,
    // MPEG-4 Part 2 video: the decoder base (MP4B) and the simple and
    // advanced simple profile decoder (DIVX), after the IDCT codec base.
    g_Mpeg4Classes,
    // MS-MPEG4 v3 (MP43), on the MPEG-4 decoder base.
    g_MsMpeg4V3Class,
    // MPEG-1 video (MPG1, over CCID) and MPEG video elementary streams (MVES).
    g_Mpeg1Classes,
    g_MpegVideoStreamClass,
    // H.263 (H263) and its Flash (HFLV) and Intel (I263) subclasses, on MP4B.
    g_H263Classes,
    // The JPEG and motion-JPEG decoder (MJPG, over CCID) and the web
    // motion-JPEG stream (WJPG, found by its probe only).
    g_JpegDecoderClass,
    g_WebMjpegClass,
    // Picture decoders: PNG (PNG_), TIFF (TIFF), BMP (BMP_), RLE8 (RLE_) and
    // Video 1 (CRAM); the picture files RPNG, RJPG, RTIF, RBMP (parent RAWI).
    g_PictureDecoderClasses,
    g_PictureFileClasses,
    // Network. The RTP payload base PAYL (with its payloads MP3R for mpa,
    // AACR for mp4a-latm and AVCP for h264) registers before the socket
    // layer starts; the downloader DOWN (a singleton with its worker
    // thread; its tasks DOWT and memory stream DOWS) and the settings
    // singleton NETW (NEIF) come right after it. The classes are looked up
    // as streams are opened, not as these are built.
    g_RtpPayloadClasses,
    kNetworkStart,
    g_DownloaderClasses,
    g_NetworkSettingsClasses,
    g_Mpeg4PayloadClass,       // M4PL (mpeg4-generic)
    // Channels: the framework (CHAS, CHAN, CHNS, CHEN, CHST).
    g_ChannelClasses,
    g_MpegVideoPayloadClass,   // MVPA (mpv)
    g_H263PayloadClasses,      // P263 (h263, RFC 2190), Q263 (h263-1998, h263-2000)
    g_AmrPayloadClasses,       // AMPN (amr), AMPW (amr-wb)
    g_TcpStreamClasses,        // TCP_, UDP_, SRVT, SRVU
    g_SecureTcpStreamClass,    // STCP: TCP in a TLS session
    g_ServerClasses,           // TCPS, UDPS, TCSS
    g_HttpStreamClasses,       // HTTP, MMSH, HTPS
    g_RtpStreamClass,          // RTPS: "rtp" URLs as "RTP$" records
    g_RtpFormatClass,          // RTPF: the reader of the records
    g_SdpStreamClass,          // RTSS: SDP files as RTP sessions (a stream filter)
    g_RtspStreamClass,         // RTSP: "rtsp" URLs, an RTSP client over RTPS
    // The video service's channel, settings, entries and entry stream
    // (YUTC, YUTB, YTET, YTPO), after the channel framework.
    g_VideoChannelClasses,
    // The UI toolkit: the gadget tree ('UIGD').
    g_GadgetClass,
    // Skins: the package members (UIDT), the desktop base (UDSK), modes and
    // the window base (UIMD, UIWB), templates, instances and parts (UITE,
    // UIIN, UIPT). The native desktop and windows derive from them.
    g_SkinDataClass,
    g_DesktopBaseClass,
    g_WindowBaseClasses,
    g_TemplateClasses,
    // The toolkit on the device screen: the desktop DESK, gadget timers
    // UITM, tick entries UIIL and styles UISY; the windows UIW_ with their
    // move and size gadgets UIWM and UIWS.
    g_NativeDesktopClasses,
    g_NativeWindowClasses,
    // Controls and drawing gadgets: the control and button (UICO, UIBT),
    // the counter and the drawables (UICT, UIDR, UIFI, UICR, UIPY, UILA),
    // batches of buttons (BATC).
    g_ControlClasses,
    g_DrawableClasses,
    g_BatchClass,
    // The application window (UIAP, below the native window), the data
    // holder and bitmap bases (UIDH, UIBB) and the image (UIIM).
    g_ApplicationClass,
    g_DataHolderClasses,
    g_ImageClass,
    // The edit box over a native edit control and the input method (UIEB,
    // UFEP), the bitmap with its surface (UIBM).
    g_EditBoxClasses,
    g_BitmapClass,
    g_HotkeyClass,     // UIHK: hot keys (a button bound to a key)
    g_MenuEntryClass,  // UIME: menu entries (a button with a text)
    // Lists and grids: the scroll area (UISA), the list view (UILV) and
    // the report list (UIRP).
    g_ScrollAreaClass,
    g_ListViewClass,
    g_ReportListClass,
    g_SliderClasses,  // UISL, UITH: the slider and its thumb
    g_EnumClasses,    // UIEN, UIEL: the enum box and the enum list
    g_GridClasses,    // UIGR, UIGC: the grid and its fixed cells
    g_SplitClasses,    // UISP, UISI, UISB: split panes, their items and bar
    g_TextClass,       // UITX: word-wrapped text (a label per word)
    // Menu bar items and Notify (UIMI, UINF), popup menus (UIPM), and the
    // page browser with its pages (UIPB, UIPA).
    g_MenuBarItemClasses,
    g_PopupMenuClass,
    g_PageBrowserClasses,
    g_PropertiesClasses,  // UIPR, UIST: generated properties and settings pages
    g_ProgressBarClasses,  // UIPG, UIPF: the progress bar and its filler
    g_HotkeyListClasses,   // UIHL, UIHC: the hot-key list and the key capture
    g_TransformClass,      // UIMT: opacity, scale and fades of a subtree
    g_SkinValueClasses,    // UIVR, UICG, UILN: skin variables, config controls, language data
    g_KeyClasses,          // UIKY, UIKS: key entries and the key status
    g_MenuBarClass,  // UIMB: the menu bar (a grid of menu bar items)
    // Dialogs with pending values, the tab key group, the input and URL
    // dialogs (UIDG, UIDV, UITK, UIID, UIUR); the file dialog and its file
    // list (UIFD, UIFL, after the list view).
    g_DialogClasses,
    g_FileDialogClasses,
    nullptr,         // placeholder so the list is never empty; skipped below
    g_TableClasses,  // CTB_, DBIX, CTT_, CTF_: the content-table engine of the media library
    // The player (PLAY): a singleton, after every class it looks for at
    // start-up (the outputs it takes as the best ones).
    g_PlayerClasses,
    // The player's settings pages PLAB, AUDI and VIDE (they forward to it).
    g_PlayerPageClasses,
    // The media library singleton CTDB (opened on first use) and CTDW, the
    // memory stream its saves are written to.
    g_MediaLibraryClasses,
    // The media information reader MTRD: a headless player without outputs
    // that the library's scanner steps to learn a file's tags and streams.
    g_MediaInfoClass,
    // The library manager DBHS (browsers, play counting, the scan) and the
    // library browser DBHB.
    g_LibraryManagerClasses,
    // The player's reports: the benchmark report UIBE and the media
    // properties UIMP (report lists over the player).
    g_BenchReportClass,
    g_MediaPropertiesClass,
    // The library views: field lists (UIDL), the browser grid (UIDB) and
    // its items (UIDM).
    g_DbFieldListClass,
    g_DbBrowserClass,
    g_DbItemClass,
    // The sources browser (UIDS), the first page of the library browser.
    g_SourcesBrowserClass,
    // The scan list (UISC) and the sources dialog (UISS, below the dialog).
    g_ScanListClasses,
    // The channel views: Channel (UICH), channel_item (UICM), ChannelsList (UIHM).
    g_ChannelViewClasses,
    // File and URL associations ASSO (the settings page "File Associations").
    g_FileAssociationsClass,
    // The launcher-menu registration QYXR (behind the advanced ShellMenu).
    g_LauncherMenuClass,
    // The storage monitor UDSB: card changes offer a library scan.
    g_DbMonitorClass,
    // The media player's UI plug-in host WMPP (only with player version 10).
    g_WmpPluginHostClass,
    // The player's gadgets: the playlist view (UIPL), the viewport (UIVW)
    // and the player window (UPLY).
    g_PlaylistViewClass,
    g_ViewportClass,
    g_PlayerAppClass,
    g_EditListClasses,  // UIIT, UIRT: the edit list of an array param and its report panels
};

}  // namespace

void App_RegisterBuiltInClasses(Context* context) {
  Probe_Install(context);  // format classes are rated by their probe expressions
  // The machine's decoders stand behind the system's decoder libraries of
  // the decoder bridge, unless the run leaves them out.
  (void)PlatSystemDecoders_RegisterForRun();
  // A simulated graphics chip reconstructs with the software engine's kernels.
  Idct_InstallChipKernels();
  for (const MetaEntry* block : kBuiltInClasses) {
    if (block == kNetworkStart) {
      // The context's destruction shuts it down again.
      Net_Startup(context);
      App_SetNetworkCleanup(context, Net_Shutdown);
    } else if (block) {
      Class_Register(context, block, nullptr);
    }
  }
  // Windows register their hot keys through the hot-key class; the native
  // menus prepare entries through the entry class.
  Hotkey_Install();
  Menu_Install();
  // A settings page's folder browse opens the file dialog.
  Properties_SetFolderPicker(FileDialog_PickFolder);
}

std::vector<FourCC> App_BuiltInClassOrder() {
  std::vector<FourCC> order;
  for (const MetaEntry* block : kBuiltInClasses)
    if (block) order.push_back(block == kNetworkStart ? 0 : block[0].Value);
  return order;
}
