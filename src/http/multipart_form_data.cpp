/*
 * Assembles the whole multipart body in one memory stream, in the order the parts are added. The
 * constructor fixes the boundary, StartPart opens each part with it, and the field and stream
 * methods then write the part's headers, a blank line and its data. Files go through the stream
 * path, which falls back on an extension table when no content type is given. Generate closes the
 * body and moves the stream out, and from then on the empty stream pointer marks the generator as
 * used up. Nothing here locks, so calls on one generator must not overlap.
 */
#include "http/multipart_form_data.h"

#include <unordered_map>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/io/path.h"

namespace taskelo {
namespace {

// Extension (lower case, with its dot) to content type. There is no system registry of content
// types here, so the built-in list is the whole table; it is built on first use and only read.
const std::unordered_map<String, String>& ContentTypes() {
  // Keys must be lower case and include the dot, because GetMimeType lower-cases the extension,
  // dot included, before it looks here; an entry such as ".PNG" or "png" would never be found. The
  // language guarantees that a function-local static is initialized once even when several threads
  // arrive together, so no lock is needed around the first use.
  static const std::unordered_map<String, String> table = {
  {u".3dm", u"x-world/x-3dmf"}, {u".a", u"audio/x-au"}, {u".aab", u"application/x-authorware-bin"},
  {u".aam", u"application/x-authorware-map"}, {u".aas", u"application/x-authorware-seg"}, {u".abc", u"text/vnd.abc"},
  {u".acg", u"text/html"}, {u".afl", u"video/animaflex"}, {u".aif", u"audio/aiff"}, {u".aim", u"application/x-aim"},
  {u".aip", u"text/x-audiosoft-intra"}, {u".ani", u"application/x-navi-animation"},
  {u".aos", u"application/x-nokia-9000-communicator-add-on-software"}, {u".aps", u"application/mime"},
  {u".arc", u"application/octet-stream"}, {u".arj", u"application/arj"}, {u".art", u"image/x-jg"},
  {u".asf", u"video/x-ms-asf"}, {u".asm", u"text/x-asm"}, {u".asp", u"text/asp"}, {u".asx", u"video/x-ms-asf"},
  {u".avi", u"video/x-msvideo"}, {u".avs", u"video/avs-video"}, {u".b", u"application/octet-stream"},
  {u".bcpio", u"application/x-bcpio"}, {u".bin", u"application/x-macbinary"}, {u".bmp", u"image/bmp"},
  {u".boo", u"application/book"}, {u".boz", u"application/x-bzip2"}, {u".bsh", u"application/x-bsh"},
  {u".bz2", u"application/x-bzip2"}, {u".c", u"text/x-c"}, {u".c++", u"text/plain"},
  {u".cat", u"application/vnd.ms-pki.seccat"}, {u".cca", u"application/clariscad"},
  {u".cco", u"application/x-cocoa"}, {u".cdf", u"application/x-netcdf"}, {u".cer", u"application/pkix-cert"},
  {u".cha", u"application/x-chat"}, {u".class", u"application/java"}, {u".com", u"application/octet-stream"},
  {u".con", u"application/x-conference"}, {u".cpi", u"application/octet-stream"}, {u".cpp", u"text/x-c"},
  {u".cpt", u"application/mac-compactpro"}, {u".crl", u"application/pkix-crl"},
  {u".crt", u"application/x-x509-ca-cert"}, {u".csh", u"text/x-script.csh"}, {u".css", u"text/css"},
  {u".cxx", u"text/plain"}, {u".d", u"text/plain"}, {u".dcr", u"application/x-director"},
  {u".deepv", u"application/x-deepv"}, {u".def", u"text/plain"}, {u".der", u"application/x-x509-ca-cert"},
  {u".dif", u"video/x-dv"}, {u".dir", u"application/x-director"}, {u".doc", u"application/msword"},
  {u".dot", u"application/msword"}, {u".drw", u"application/drafting"}, {u".dum", u"application/octet-stream"},
  {u".dvi", u"application/x-dvi"}, {u".dwf", u"model/vnd.dwf"}, {u".dwg", u"image/vnd.dwg"},
  {u".dxf", u"image/vnd.dwg"}, {u".dxr", u"application/x-director"}, {u".e", u"application/octet-stream"},
  {u".elc", u"application/x-elc"}, {u".env", u"application/x-envoy"}, {u".eps", u"application/postscript"},
  {u".etx", u"text/x-setext"}, {u".evy", u"application/envoy"}, {u".exe", u"application/octet-stream"},
  {u".f", u"text/x-fortran"}, {u".f77", u"text/x-fortran"}, {u".f90", u"text/x-fortran"},
  {u".fdf", u"application/vnd.fdf"}, {u".fif", u"image/fif"}, {u".fli", u"video/fli"}, {u".flo", u"image/florian"},
  {u".flx", u"text/vnd.fmi.flexstor"}, {u".fmf", u"video/x-atomic3d-feature"}, {u".for", u"text/x-fortran"},
  {u".fpx", u"image/vnd.fpx"}, {u".frl", u"application/freeloader"}, {u".fun", u"application/octet-stream"},
  {u".g", u"application/x-gzip"}, {u".gif", u"image/gif"}, {u".gsd", u"audio/x-gsm"}, {u".gsm", u"audio/x-gsm"},
  {u".gsp", u"application/x-gsp"}, {u".gss", u"application/x-gss"}, {u".gta", u"application/x-gtar"},
  {u".gzi", u"application/x-gzip"}, {u".h", u"text/x-h"}, {u".hdf", u"application/x-hdf"},
  {u".hel", u"application/vnd.hp-hpgl"}, {u".hgl", u"application/vnd.hp-hpgl"}, {u".hlb", u"text/x-script"},
  {u".hlp", u"application/hlp"}, {u".hpg", u"application/vnd.hp-hpgl"}, {u".hqx", u"application/mac-binhex40"},
  {u".hta", u"application/hta"}, {u".htc", u"text/x-component"}, {u".htm", u"text/html"}, {u".htmls", u"text/html"},
  {u".htt", u"text/webviewhtml"}, {u".htx", u"text/html"}, {u".i", u"application/octet-stream"},
  {u".ice", u"x-conference/x-cooltalk"}, {u".ico", u"image/x-icon"}, {u".idc", u"text/plain"},
  {u".ief", u"image/ief"}, {u".ige", u"model/iges"}, {u".igs", u"model/iges"}, {u".ima", u"application/x-ima"},
  {u".inf", u"application/inf"}, {u".ins", u"application/x-internett-signup"}, {u".isu", u"video/x-isvideo"},
  {u".ivr", u"i-world/i-vrml"}, {u".ivy", u"application/x-livescreen"}, {u".j", u"text/ecmascript"},
  {u".jam", u"audio/x-jam"}, {u".jav", u"text/x-java-source"}, {u".jcm", u"application/x-java-commerce"},
  {u".jfi", u"image/jpeg"}, {u".jpe", u"image/pjpeg"}, {u".jpg", u"image/pjpeg"}, {u".jps", u"image/x-jps"},
  {u".jut", u"image/jutvision"}, {u".kar", u"audio/midi"}, {u".ksh", u"text/x-script.ksh"},
  {u".l", u"text/x-script.lisp"}, {u".lam", u"audio/x-liveaudio"}, {u".latex", u"application/x-latex"},
  {u".lha", u"application/x-lha"}, {u".lhx", u"application/octet-stream"}, {u".lis", u"text/plain"},
  {u".lma", u"audio/nspaudio"}, {u".log", u"text/plain"}, {u".lsp", u"text/x-script.lisp"}, {u".lst", u"text/plain"},
  {u".lsx", u"text/x-la-asf"}, {u".ltx", u"application/x-latex"}, {u".lzh", u"application/x-lzh"},
  {u".lzx", u"application/lzx"}, {u".m", u"text/plain"}, {u".m1v", u"video/mpeg"}, {u".m2a", u"audio/mpeg"},
  {u".m2v", u"video/mpeg"}, {u".m3u", u"audio/x-mpequrl"}, {u".man", u"application/x-troff-man"},
  {u".map", u"application/x-navimap"}, {u".mar", u"text/plain"}, {u".mbd", u"application/mbedlet"},
  {u".mc$", u"application/x-magic-cap-package-1.0"}, {u".mcd", u"application/mcad"}, {u".mcf", u"image/vasa"},
  {u".mcp", u"application/netmc"}, {u".mht", u"message/rfc822"}, {u".mhtml", u"message/rfc822"},
  {u".mid", u"audio/midi"}, {u".mif", u"application/x-mif"}, {u".mim", u"www/mime"},
  {u".mjf", u"audio/x-vnd.audioexplosion.mjuicemediafile"}, {u".mjp", u"video/x-motion-jpeg"},
  {u".mme", u"application/base64"}, {u".mod", u"audio/mod"}, {u".moo", u"video/quicktime"},
  {u".mov", u"video/quicktime"}, {u".movie", u"video/x-sgi-movie"}, {u".mp2", u"audio/mpeg"},
  {u".mp3", u"video/x-mpeg"}, {u".mpa", u"audio/mpeg"}, {u".mpc", u"application/x-project"},
  {u".mpe", u"video/mpeg"}, {u".mpg", u"video/mpeg"}, {u".mpp", u"application/vnd.ms-project"},
  {u".mpt", u"application/x-project"}, {u".mpv", u"application/x-project"}, {u".mpx", u"application/x-project"},
  {u".mrc", u"application/marc"}, {u".mzz", u"application/x-vnd.audioexplosion.mzz"},
  {u".n", u"application/octet-stream"}, {u".nap", u"image/naplps"}, {u".naplp", u"image/naplps"},
  {u".ncm", u"application/vnd.nokia.configuration-message"}, {u".nif", u"image/x-niff"},
  {u".nix", u"application/x-mix-transfer"}, {u".nsc", u"application/x-conference"},
  {u".nvd", u"application/x-navidoc"}, {u".o", u"application/octet-stream"}, {u".oda", u"application/oda"},
  {u".omc", u"application/x-omc"}, {u".p", u"text/x-script.phyton"}, {u".p10", u"application/pkcs10"},
  {u".p12", u"application/pkcs-12"}, {u".p7a", u"application/x-pkcs7-signature"},
  {u".p7c", u"application/pkcs7-mime"}, {u".p7m", u"application/pkcs7-mime"},
  {u".p7r", u"application/x-pkcs7-certreqresp"}, {u".p7s", u"application/pkcs7-signature"},
  {u".par", u"text/plain-bas"}, {u".pas", u"text/pascal"}, {u".pbm", u"image/x-portable-bitmap"},
  {u".pcl", u"application/x-pcl"}, {u".pct", u"image/x-pict"}, {u".pcx", u"image/x-pcx"},
  {u".pdb", u"chemical/x-pdb"}, {u".pdf", u"application/pdf"}, {u".pfunk", u"audio/make"},
  {u".pgm", u"image/x-portable-graymap"}, {u".pic", u"image/pict"},
  {u".pkg", u"application/x-newton-compatible-pkg"}, {u".pko", u"application/vnd.ms-pki.pko"},
  {u".plx", u"application/x-pixclscript"}, {u".pm4", u"application/x-pagemaker"},
  {u".pm5", u"application/x-pagemaker"}, {u".png", u"image/png"}, {u".pnm", u"image/x-portable-anymap"},
  {u".pot", u"application/mspowerpoint"}, {u".pov", u"model/x-pov"}, {u".ppa", u"application/vnd.ms-powerpoint"},
  {u".ppm", u"image/x-portable-pixmap"}, {u".pps", u"application/mspowerpoint"},
  {u".ppt", u"application/powerpoint"}, {u".ppz", u"application/mspowerpoint"},
  {u".pre", u"application/x-freelance"}, {u".prt", u"application/pro_eng"}, {u".psd", u"application/octet-stream"},
  {u".pvu", u"paleovu/x-pv"}, {u".pwz", u"application/vnd.ms-powerpoint"},
  {u".pyc", u"application/x-bytecode.python"}, {u".q", u"application/octet-stream"}, {u".qcp", u"audio/vnd.qcelp"},
  {u".qd3", u"x-world/x-3dmf"}, {u".qif", u"image/x-quicktime"}, {u".qtc", u"video/x-qtc"},
  {u".qti", u"image/x-quicktime"}, {u".r", u"text/x-script.rexx"}, {u".ram", u"audio/x-pn-realaudio"},
  {u".ras", u"image/cmu-raster"}, {u".rex", u"text/x-script.rexx"}, {u".rgb", u"image/x-rgb"},
  {u".rmi", u"audio/mid"}, {u".rmm", u"audio/x-pn-realaudio"}, {u".rmp", u"audio/x-pn-realaudio"},
  {u".rng", u"application/ringing-tones"}, {u".rnx", u"application/vnd.rn-realplayer"},
  {u".rof", u"application/octet-stream"}, {u".rpm", u"audio/x-pn-realaudio-plugin"}, {u".rtf", u"application/rtf"},
  {u".rtx", u"text/richtext"}, {u".s", u"text/x-asm"}, {u".s3m", u"audio/s3m"},
  {u".savem", u"application/octet-stream"}, {u".sbk", u"application/x-tbook"}, {u".scm", u"text/x-script.scheme"},
  {u".sdm", u"application/x-dmcf"}, {u".sdp", u"application/sdp"}, {u".sdr", u"application/sounder"},
  {u".sea", u"application/sea"}, {u".set", u"application/set"}, {u".sgm", u"text/sgml"},
  {u".sha", u"application/x-sh"}, {u".shtml", u"text/html"}, {u".sid", u"audio/x-psid"},
  {u".sit", u"application/x-stuffit"}, {u".skd", u"application/x-koan"}, {u".skm", u"application/x-koan"},
  {u".skp", u"application/x-koan"}, {u".skt", u"application/x-koan"}, {u".smi", u"application/smil"},
  {u".snd", u"audio/basic"}, {u".sol", u"application/solids"}, {u".spc", u"text/x-speech"},
  {u".spl", u"application/futuresplash"}, {u".spr", u"application/x-sprite"}, {u".sprit", u"application/x-sprite"},
  {u".src", u"application/x-wais-source"}, {u".ssi", u"text/x-server-parsed-html"},
  {u".ssm", u"application/streamingmedia"}, {u".sst", u"application/vnd.ms-pki.certstore"},
  {u".ste", u"application/step"}, {u".stl", u"application/sla"}, {u".stp", u"application/step"},
  {u".sv4cpio", u"application/x-sv4cpio"}, {u".sv4cr", u"application/x-sv4crc"}, {u".svf", u"image/vnd.dwg"},
  {u".svr", u"application/x-world"}, {u".swf", u"application/x-shockwave-flash"}, {u".t", u"application/x-troff"},
  {u".tal", u"text/x-speech"}, {u".tar", u"application/x-tar"}, {u".tbk", u"application/toolbook"},
  {u".tcl", u"text/x-script.tcl"}, {u".tcs", u"application/x-tcs"}, {u".tex", u"application/x-tex"},
  {u".texinfo", u"application/x-texinfo"}, {u".tgz", u"application/x-compressed"}, {u".tif", u"image/tiff"},
  {u".tsi", u"audio/tsp-audio"}, {u".tsp", u"application/dsptype"}, {u".tsv", u"text/tab-separated-values"},
  {u".turbo", u"image/florian"}, {u".txt", u"text/plain"}, {u".u", u"application/octet-stream"},
  {u".uil", u"text/x-uil"}, {u".uni", u"text/uri-list"}, {u".unv", u"application/i-deas"},
  {u".uri", u"text/uri-list"}, {u".ustar", u"multipart/x-ustar"}, {u".uue", u"text/x-uuencode"},
  {u".vcd", u"application/x-cdlink"}, {u".vcs", u"text/x-vcalendar"}, {u".vda", u"application/vda"},
  {u".vdo", u"video/vdo"}, {u".vew", u"application/groupwise"}, {u".viv", u"video/vivo"},
  {u".vmd", u"application/vocaltec-media-desc"}, {u".vmf", u"application/vocaltec-media-file"},
  {u".voc", u"audio/voc"}, {u".vos", u"video/vosaic"}, {u".vox", u"audio/voxware"},
  {u".vqe", u"audio/x-twinvq-plugin"}, {u".vqf", u"audio/x-twinvq"}, {u".vql", u"audio/x-twinvq-plugin"},
  {u".vrm", u"model/vrml"}, {u".vrt", u"x-world/x-vrt"}, {u".vsd", u"application/x-visio"},
  {u".vst", u"application/x-visio"}, {u".vsw", u"application/x-visio"}, {u".w", u"application/octet-stream"},
  {u".w60", u"application/wordperfect6.0"}, {u".w61", u"application/wordperfect6.1"},
  {u".w6w", u"application/msword"}, {u".wav", u"audio/wav"}, {u".wb1", u"application/x-qpro"},
  {u".wbm", u"image/vnd.wap.wbmp"}, {u".web", u"application/vnd.xara"}, {u".wiz", u"application/msword"},
  {u".wk1", u"application/x-123"}, {u".wmf", u"windows/metafile"}, {u".wml", u"text/vnd.wap.wml"},
  {u".wmlsc", u"application/vnd.wap.wmlscriptc"}, {u".wor", u"application/wordperfect"},
  {u".wp5", u"application/wordperfect"}, {u".wp6", u"application/wordperfect"},
  {u".wpd", u"application/wordperfect"}, {u".wq1", u"application/x-lotus"}, {u".wri", u"application/mswrite"},
  {u".wrl", u"model/vrml"}, {u".wrz", u"model/vrml"}, {u".wsc", u"text/scriplet"}, {u".wsr", u"application/x-wsr"},
  {u".wtk", u"application/x-wintalk"}, {u".x", u"application/octet-stream"}, {u".xbm", u"image/x-xbitmap"},
  {u".xdr", u"video/x-amt-demorun"}, {u".xgz", u"xgl/drawing"}, {u".xif", u"image/vnd.xiff"},
  {u".xla", u"application/excel"}, {u".xlb", u"application/excel"}, {u".xlc", u"application/excel"},
  {u".xld", u"application/excel"}, {u".xlk", u"application/excel"}, {u".xll", u"application/excel"},
  {u".xlm", u"application/excel"}, {u".xls", u"application/x-msexcel"}, {u".xlt", u"application/excel"},
  {u".xlv", u"application/excel"}, {u".xml", u"text/xml"}, {u".xmz", u"xgl/movie"},
  {u".xpi", u"application/x-xpinstall"}, {u".xpm", u"image/x-xpixmap"}, {u".xsr", u"video/x-amt-showrun"},
  {u".xwd", u"image/x-xwd"}, {u".xyz", u"chemical/x-pdb"}, {u".z", u"application/x-compressed"},
  {u".zip", u"multipart/x-zip"}, {u".zoo", u"application/octet-stream"}, {u".zsh", u"text/x-script.zsh"},
  };
  // The reference stays valid until static objects are destroyed at program exit, so callers may
  // keep it without copying the table.
  return table;
}

}  // namespace

// The boundary is made once here and is const, so the value GetContentType puts in the request
// header is the same one written between the parts, whether it is read before or after Generate.
TMultipartFormData::TMultipartFormData()
    : FDataStream(std::make_unique<TMemoryStream>()), FBoundary(GenerateBoundary()) {}

// Builds a boundary of 54 characters: 11 dashes, the 32 hex digits of a new GUID, and 11 dashes.
// That stays under the 70 characters the multipart format allows, and uses only characters that
// need no quoting in the Content-Type header. The body is not searched for the boundary; a clash
// with part data is ruled out only by how unlikely the random digits are to occur there.
String TMultipartFormData::GenerateBoundary() {
  String hex;
  // The text form of a GUID has 38 characters, two braces and four hyphens among them; dropping
  // those six leaves the 32 digits.
  for (char16_t c : GUIDToString(TGUID::NewGuid()))
    if (c != u'{' && c != u'}' && c != u'-') hex += c;
  const String dashes(11, u'-');
  return dashes + hex + dashes;
}

// The one checked way to the stream. Every write goes through it, so adding a part or generating
// again after Generate raises an exception instead of following a null pointer. New code that
// writes to the body should call this and not use FDataStream directly.
TMemoryStream& TMultipartFormData::Data() {
  if (!FDataStream) throw EInvalidOperation(u"The multipart body was already generated");
  return *FDataStream;
}

// Encodes the text as UTF-8 and appends it at the stream's current position. Names, values and
// headers all pass through here, so one UTF-16 unit may become several bytes: "é" is written as C3
// A9. File data must not take this route, since it is bytes already.
void TMultipartFormData::WriteText(const String& text) { Data().WriteBytes(TEncoding::UTF8()->GetBytes(text)); }

// Ends the line with CRLF on every platform, as the multipart format requires; a bare line feed
// would not reliably end a header for the receiver.
void TMultipartFormData::WriteLine(const String& text) { WriteText(text + u"\r\n"); }

// Writes the delimiter line that opens a part. A part is never closed when its data ends; the line
// break that ends it comes from the next StartPart or from Generate. With boundary B, fields a=1
// and b=2 therefore give "--B", the headers of a, a blank line, "1", then CRLF and "--B" again for
// b.
void TMultipartFormData::StartPart() {
  // Exactly one CRLF separates a part's data from the next delimiter.
  if (FHasParts) WriteText(u"\r\n");
  // The two extra dashes belong to the delimiter and not to the boundary, so they are added here
  // and are absent from what GetBoundary returns.
  WriteLine(u"--" + FBoundary);
  // Set after the first delimiter, so the body starts directly with "--" and only later parts get
  // the leading CRLF.
  FHasParts = true;
}

// Adds a text part with no Content-Type line. The name goes between the quotes exactly as given,
// and the value is written without a line break after it, so an empty value gives a part with
// empty data. Calling this twice with the same name adds two parts; nothing is replaced.
void TMultipartFormData::AddField(const String& name, const String& value) {
  StartPart();
  WriteLine(u"Content-Disposition: form-data; name=\"" + name + u"\"");
  // The empty line ends the part's headers. Without it the receiver would read the value as
  // another header.
  WriteLine(String());
  WriteText(value);
}

// Writes the part's headers and then the stream's bytes unchanged. The file name only labels the
// part and serves the content type lookup; no file is opened here, so any name will do.
void TMultipartFormData::AddStream(const String& fieldName, TStream& stream, const String& fileName,
                                   const String& contentType) {
  StartPart();
  String disposition = u"Content-Disposition: form-data; name=\"" + fieldName + u"\"";
  // With an empty file name the attribute is left out altogether. Receivers commonly treat a part
  // that has a filename as an upload and one without it as a plain field.
  if (!fileName.empty()) disposition += u"; filename=\"" + fileName + u"\"";
  WriteLine(disposition);
  // A content type from the caller wins over the table. If both the type and the file name are
  // empty, GetMimeType finds no extension and the part is labelled application/octet-stream.
  WriteLine(u"Content-Type: " + (contentType.empty() ? GetMimeType(fileName) : contentType));
  WriteLine(String());
  // Rewinds first, so a stream the caller has just written or partly read is still sent in full.
  // This moves the caller's position, so the stream must support seeking.
  stream.SetPosition(0);
  // A count of 0 asks CopyFrom for the whole source, not for nothing.
  Data().CopyFrom(stream, 0);
}

// Checks and opens the file before AddStream writes anything, so a missing or unopenable file
// leaves the body as it was and the generator can still be used. The content is copied into memory
// during the call, which means the file may be changed or deleted afterwards.
void TMultipartFormData::AddFile(const String& fieldName, const String& filePath, const String& contentType) {
  if (!FileExists(filePath)) throw EArgumentException(u"File not found: " + filePath);
  // Asks that others may read but not write the file while it is copied, so the part does not mix
  // old and new content. The stream is a local object and closes the file on return, also when an
  // exception is thrown.
  TFileStream file(filePath, fmOpenRead | fmShareDenyWrite);
  // Passes on only the last component of the path, so the folders of the local machine do not
  // reach the server.
  AddStream(fieldName, file, ExtractFileName(filePath), contentType);
}

// Finishes the body with the last part's CRLF and the closing delimiter, which differs from the
// others by its two trailing dashes: boundary B gives "--B--". With no parts added, the result is
// just that delimiter between two line breaks.
std::unique_ptr<TStream> TMultipartFormData::Generate() {
  // This write must come first. It goes through Data, which raises on a second call, before the
  // lines below use FDataStream unchecked.
  WriteText(u"\r\n--" + FBoundary + u"--\r\n");
  FDataStream->SetPosition(0);
  // The move is needed because a member is not moved implicitly on return, and because it leaves
  // FDataStream null, the state Data tests for.
  return std::move(FDataStream);
}

// Finds the last dot that belongs to the file name itself and looks up everything from there on.
// "photo.PNG" gives ".png" and so image/png; "backup.tar.bz2" is looked up as ".bz2" alone. A name
// that ends in a dot, has none or is empty gets the default type.
String TMultipartFormData::GetMimeType(const String& fileName) {
  // Slash, backslash and colon all count as separators on any platform, so Windows paths are
  // understood everywhere.
  std::size_t start = fileName.find_last_of(u"/\\:");
  start = start == String::npos ? 0 : start + 1;
  std::size_t dot = fileName.rfind(u'.');
  // A dot before the last separator is part of a folder name. In "C:\dir.v2\readme" the dot is at
  // 6 and the name starts at 10, so the file has no extension. A name such as ".txt" has its dot
  // at the start and counts as an extension.
  if (dot == String::npos || dot < start) return u"application/octet-stream";
  const auto& table = ContentTypes();
  auto it = table.find(LowerCase(fileName.substr(dot)));
  return it == table.end() ? String(u"application/octet-stream") : it->second;
}

// Gives a new generator on each call, as one can build only a single body.
std::shared_ptr<IMultipartFormDataGenerator> TMultipartFormDataFactory::Create() {
  return std::make_shared<TMultipartFormData>();
}

}  // namespace taskelo
