// The static list of built-in classes. Subsystems never link to each other's
// classes: everything the player uses is found through the class registry,
// so this list is the only place that names them.
#include "app/startup/builtin_classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/window/dialog.h"
#include "app/window/native_controls.h"
#include "app/window/native_ui.h"
#include "app/player/reports.h"
#include "app/library_views/channel_views.h"
#include "app/library_views/library_lists.h"
#include "app/library_views/library_views.h"
#include "app/startup/file_associations.h"
#include "app/startup/launcher_menu.h"
#include "app/library_views/db_monitor.h"
#include "app/startup/wmp_plugin_host.h"
#include "app/player/app.h"
#include "app/player/playlist_view.h"
#include "app/player/viewport.h"

#include "audio/aac/aac_decoder.h"
#include "audio/speech/adpcm.h"
#include "audio/speech/amr.h"
#include "audio/dmo_codec.h"
#include "audio/speech/gsm.h"
#include "audio/speech/law.h"
#include "audio/mpa/mpa_decoder.h"
#include "audio/wma/wma_decoder.h"
#include "audio/speech/speex.h"
#include "audio/vorbis.h"
#include "formats/ogg/ogg.h"
#include "formats/ogg/vorbis_framing.h"
#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/audio/equalizer.h"
#include "engine/graph/flow.h"
#include "engine/graph/format_manager.h"
#include "engine/output/null_output.h"
#include "engine/output/output.h"
#include "engine/player/player.h"
#include "engine/readers/playlist_format.h"
#include "engine/graph/probe.h"
#include "engine/graph/profile.h"
#include "engine/readers/raw_format.h"
#include "engine/graph/timer.h"
#include "engine/output/wave.h"
#include "engine/output/wave_base.h"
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
#include "formats/flac.h"
#include "formats/musepack.h"
#include "formats/wavpack.h"
#include "engine/idct/idct.h"
#include "engine/idct/idct_codec.h"
#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "h264/avc_node.h"
#include "library/library_manager.h"
#include "library/media_info.h"
#include "library/media_library.h"
#include "library/table.h"
#include "net/channels/channel.h"
#include "net/http/download.h"
#include "net/http/http_stream.h"
#include "net/sockets/network_settings.h"
#include "net/rtp/payload.h"
#include "net/rtp/record.h"
#include "net/rtp/rtp_stream.h"
#include "net/rtp/rtsp.h"
#include "net/rtp/sdp.h"
#include "net/sockets/secure_tcp_stream.h"
#include "net/sockets/server.h"
#include "net/sockets/tcp_stream.h"
#include "net/channels/video_channel.h"
#include "platform/media/system_decoders.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"
#include "ui/controls/drawables.h"
#include "ui/lists/edit_list.h"
#include "ui/controls/enum_box.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/gadget.h"
#include "ui/lists/grid.h"
#include "ui/menu/hotkey.h"
#include "ui/lists/hotkey_list.h"
#include "ui/menu/key.h"
#include "ui/controls/list_button.h"
#include "ui/lists/list_view.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"
#include "ui/controls/page_browser.h"
#include "ui/controls/progress_bar.h"
#include "ui/controls/properties.h"
#include "ui/lists/report_list.h"
#include "ui/lists/scroll_area.h"
#include "ui/skin/loader.h"
#include "ui/skin/values.h"
#include "ui/controls/slider.h"
#include "ui/controls/split.h"
#include "ui/skin/template.h"
#include "ui/controls/transform.h"
#include "ui/gadget/window_base.h"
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

// The registration order is the system's own: singletons come to life as
// their block registers, so it is also the order in which the settings,
// the library, the equalizer, the player, the shell nodes, the video outputs
// and the desktop are made. A class whose parent is not registered yet waits
// for it; nothing looks for another class while it is being constructed
// (the player takes its outputs at start-up, when every class is in).
const MetaEntry* const kBuiltInClasses[] = {
    // Engine bases: the flow root, the codec and output bases, the container
    // reader base (FMTB, parent FMTM), the IDCT interface with the codec base
    // of its decoders (CCID), the overlay base with the memory surface and
    // the headless output over it (HLVO, only when VELMORA_VIDEO_OUT names a
    // file), and the profile sets (PRF_, COLO, EQPR).
    g_FlowClasses,
    g_CodecClasses,
    g_OutputClasses,
    g_DemuxerClass,
    g_IdctClass,
    g_IdctCodecClass,
    g_OverlayClass,
    g_MemorySurfaceClass,
    g_HeadlessVideoClass,
    g_ProfileClasses,
    // The RTP payload base PAYL (with MP3R, AACR and AVCP) registers before
    // the socket layer starts; the downloader DOWN (its tasks DOWT and
    // memory stream DOWS) and the network settings NETW (NEIF) right after.
    g_RtpPayloadClasses,
    kNetworkStart,
    g_DownloaderClasses,
    g_NetworkSettingsClasses,
    g_LibraryManagerClasses,  // DBHS, DBHB: browsers, play counting, the scan
    g_MediaLibraryClasses,    // CTDB (opened on first use), CTDW
    g_EqualizerClass,         // EQUA: spliced in front of the audio output
    g_Mpeg4PayloadClass,      // M4PL (mpeg4-generic)
    g_NullOutputClasses,
    g_PlayerClasses,      // PLAY
    g_PlayerPageClasses,  // PLAB, AUDI, VIDE: settings pages forwarding to it
    g_PlaylistFormatClass,  // FMTL, parent FMTM
    g_RawFormatClasses,     // RAWA, RAWI: raw audio and single-picture files
    g_LauncherMenuClass,    // QYXR: behind the advanced ShellMenu
    g_TimerClasses,
    g_WaveBaseClass,        // WAVO, which no class derives from
    g_FormatManagerClass,   // FMNG: the media-session base of the player
    g_MediaInfoClass,       // MTRD: a player without outputs for the scan
    g_FileAssociationsClass,  // ASSO: the page "File Associations"
    // The bridge to the system's decoder objects (ADMO) and its classes
    // WMV_, WMS_, WMVA, WMA_, WMAV, WMP3: each only where its decoder library
    // is present, then with the file class of its media (WMVF, WMAF).
    g_DmoCodecClasses,
    g_TableClasses,  // CTB_, DBIX, CTT_, CTF_: the library's content tables
    // Container formats.
    g_AsfReaderClasses,       // RASF
    g_AviReaderClasses,       // RAVI: AVI and OpenDML
    g_Mp4ReaderClass,         // MP4F: MP4, MOV and 3GP
    g_MpegPsClasses,          // MPEG; MVCD: Video CD files
    g_NsvReaderClasses,       // RNSV
    g_TsFilterClass,          // TSST: the filter in front of the input
    g_TsReaderClass,          // TSFM: the reader of its records
    g_WavReaderClasses,       // RWAV, RAIF
    g_MatroskaReaderClasses,  // MATR: MKV, MKA
    // Block ADPCM (ADPC, ADMS, ADIM, ADIQ, G726) and G.711 (LAW_, ALAW, ULAW).
    g_AdpcmDecoderClasses,
    g_LawDecoderClasses,
    g_SoftIdctClass,  // SIDC: the software IDCT engine
    // Playlists.
    g_AsxPlaylistClass,  // RASX
    g_PlsPlaylistClass,  // PLS_
    g_M3uPlaylistClass,  // M3U_
    g_RssFeedClass,      // RSS_
    // Outputs that drive display chips or libraries directly drop out where
    // these are missing (on a desktop always, unless a device profile names
    // the simulated one): DirectDraw (DRAW), the QTv escapes (QTVO).
    g_DDrawOutputClass,
    g_QtvOutputClass,
    g_FlvReaderClass,   // RFLV: Flash Video
    g_ChannelClasses,   // CHAS, CHAN, CHNS, CHEN, CHST: the channel framework
    g_DirectOutputClass,  // DIRC: frame buffers whose memory is known
    g_XScaleClasses,      // XSCD, XSC2, XSL2: the XScale LCD controller
    g_GdiOutputClass,     // GDI_: the fallback that works on every screen
    g_EpsonOutputClass,   // S1D1: the Epson graphics controller
    g_RawFbOutputClass,   // RAWD: the console's frame buffer (else GAPI)
    g_WaveClasses,        // WAVT (its clock), WAVE: the wave-out audio output
    // The UI toolkit: gadgets, modes and the window base, controls and
    // buttons, menu entries, hot keys, the desktop base, the application
    // window, skin package members, the counter and drawables, images, data
    // holders and bitmap bases.
    g_GadgetClass,
    g_WindowBaseClasses,
    g_ControlClasses,
    g_MenuEntryClass,
    g_HotkeyClass,
    g_DesktopBaseClass,
    g_ApplicationClass,
    g_SkinDataClass,
    g_DrawableClasses,
    g_ImageClass,
    g_DataHolderClasses,
    g_SliderClasses,       // UISL, UITH
    g_EnumClasses,         // UIEN, UIEL
    g_ListViewClass,       // UILV
    g_ReportListClass,     // UIRP
    g_GridClasses,         // UIGR, UIGC
    g_TemplateClasses,     // UITE, UIIN, UIPT
    g_MenuBarClass,        // UIMB
    g_MenuBarItemClasses,  // UIMI, UINF
    g_PageBrowserClasses,  // UIPB, UIPA
    g_PopupMenuClass,      // UIPM
    g_ListButtonClass,     // UILH: the list button, the field selection's base
    g_DialogClasses,       // UIDG, UIDV, UITK, UIID, UIUR
    g_SplitClasses,        // UISP, UISI, UISB
    g_ScrollAreaClass,     // UISA
    g_TextClass,           // UITX: word-wrapped text
    g_HotkeyListClasses,   // UIHL, UIHC
    g_ProgressBarClasses,  // UIPG, UIPF
    g_EditListClasses,     // UIIT, UIRT: the edit list of an array param and its panels
    g_KeyClasses,          // UIKY, UIKS
    g_SkinValueClasses,    // UIVR, UICG, UILN
    g_TransformClass,      // UIMT
    g_PropertiesClasses,   // UIPR, UIST
    g_FileDialogClasses,   // UIFD, UIFL
    g_BatchClass,          // BATC
    g_WmpPluginHostClass,  // WMPP: only with player version 10
    // The desktop on the device screen (DESK, UITM, UIIL, UISY): it installs
    // the UI hooks once every class before it exists; the native windows
    // (UIW_, UIWM, UIWS), the edit box and input method (UIEB, UFEP) and the
    // bitmap (UIBM).
    g_NativeDesktopClasses,
    g_NativeWindowClasses,
    g_EditBoxClasses,
    g_BitmapClass,
    // The player's reports and views.
    g_BenchReportClass,     // UIBE
    g_DbFieldListClass,     // UIDL
    g_DbFieldSelectClass,   // UIFS
    g_DbBrowserClass,       // UIDB
    g_DbItemClass,          // UIDM
    g_SourcesBrowserClass,  // UIDS
    g_ScanListClasses,      // UISC, UISS
    g_EditDbDialogClass,    // UIED
    g_MediaPropertiesClass, // UIMP
    g_PlayerAppClass,       // UPLY
    g_DbMonitorClass,       // UDSB: card changes offer a library scan
    g_PlaylistViewClass,    // UIPL
    g_ViewportClass,        // UIVW
    g_ChannelViewClasses,   // UICH, UICM, UIHM
    // Decoders and the files read through them.
    g_AmrDecoderClasses,  // AMRN, AMRW
    g_AmrFormatClasses,   // AMFN, AMFW: .amr / .awb files
    g_ImageonOutputClass, // AHI_, AHII: the Imageon chip and its IDCT decoder
    g_Pvr2700Classes,     // 270I, 270G: the 2700G decoder and overlay
    g_MpegVideoStreamClass,   // MVES
    g_MpegVideoPayloadClass,  // MVPA (mpv)
    g_Mpeg1Classes,           // MPG1
    g_Mpeg4Classes,           // MP4B, DIVX
    g_MsMpeg4V3Class,         // MP43
    g_H263Classes,            // H263, HFLV, I263
    g_H263PayloadClasses,     // P263, Q263
    g_AmrPayloadClasses,      // AMPN, AMPW
    g_SoftIdctAspClass,       // SIDA: quarter-sample and global motion
    g_MpegAudioClasses,       // MP3D, MP3_
    g_GsmDecoderClasses,      // GSMC, GSMS
    g_AacDecoderClasses,      // CAAC, AAC_
    g_AvcClasses,             // AVC_, RAVC
    g_WmaDecoderClasses,      // WMAD, WMAF
    g_PictureDecoderClasses,  // PNG_, TIFF, BMP_, RLE_, CRAM
    g_PictureFileClasses,     // RPNG, RJPG, RTIF, RBMP
    g_JpegDecoderClass,       // MJPG
    g_WebMjpegClass,          // WJPG: found by its probe only
    g_MusepackReaderClass,    // MPCF
    g_FlacReaderClass,        // FLAC
    g_SpeexDecoderClasses,    // SPEX
    g_WavPackReaderClass,     // WVPF
    g_OggReaderClasses,       // OGGV, SPXL
    g_VorbisFramingClasses,   // OGGE, OGGP
    g_VorbisDecoderClasses,   // VORV: Vorbis over Tremor
    g_MidiReaderClass,        // ZIZA: MIDI through the synthesizer kit
    // Streams and servers.
    g_TcpStreamClasses,      // TCP_, UDP_, SRVT, SRVU
    g_SecureTcpStreamClass,  // STCP: TCP in a TLS session
    g_ServerClasses,         // TCPS, UDPS, TCSS
    g_HttpStreamClasses,     // HTTP, MMSH, HTPS
    g_RtpStreamClass,        // RTPS: "rtp" URLs as "RTP$" records
    g_RtpFormatClass,        // RTPF: the reader of the records
    g_SdpStreamClass,        // RTSS: SDP files as RTP sessions
    g_RtspStreamClass,       // RTSP: an RTSP client over RTPS
    g_VideoChannelClasses,   // YUTC, YUTB, YTET, YTPO: the video service
};

}  // namespace

namespace {

// Registers the list in its order; without windows, the blocks from the UI
// toolkit to the player's views are left out.
void RegisterList(Context* context, bool windows) {
  const MetaEntry* const* const end = std::end(kBuiltInClasses);
  const MetaEntry* const* const firstWindow = std::find(std::begin(kBuiltInClasses), end, g_GadgetClass);
  const MetaEntry* const* const lastWindow = std::find(firstWindow, end, g_ChannelViewClasses);
  Probe_Install(context);  // format classes are rated by their probe expressions
  // The machine's decoders stand behind the system's decoder libraries of
  // the decoder bridge, unless the run leaves them out.
  (void)PlatSystemDecoders_RegisterForRun();
  // A simulated graphics chip reconstructs with the software engine's kernels.
  Idct_InstallChipKernels();
  for (const MetaEntry* const* at = std::begin(kBuiltInClasses); at != end; ++at) {
    const MetaEntry* block = *at;
    if (!windows && at >= firstWindow && at <= lastWindow) continue;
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

}  // namespace

void App_RegisterBuiltInClasses(Context* context) { RegisterList(context, true); }

void App_RegisterPlaybackClasses(Context* context) { RegisterList(context, false); }

std::vector<FourCC> App_BuiltInClassOrder() {
  std::vector<FourCC> order;
  for (const MetaEntry* block : kBuiltInClasses)
    if (block) order.push_back(block == kNetworkStart ? 0 : block[0].Value);
  return order;
}
