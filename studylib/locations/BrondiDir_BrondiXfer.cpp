/*
 * Speaks to a study server over HTTP: logs in, asks what the server can search, runs patient and
 * study searches and downloads studies. Login makes the session and connection and gets a number
 * that later queries carry; the capability reply then decides which fields a search sends and how
 * its rows are read. Requests go through SendRequest, which holds one open request at a time, so
 * starting another ends the one before. A transfer leaves its request open and reads on through
 * TopUp and direct peeks. Received files keep work names until the row is whole.
 */
#include "BrondiDir_BrondiXfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <ctime>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BrondiException.h"
#include "FileSteps.h"
#include "PublishWritten.h"
#include "FormText.h"
#include "Buffer.h"
#include "HttpConnection.h"
#include "InternetSession.h"
#include "LocationKinds.h"
#include "NetworkSettings.h"
#include "RowFields.h"
#include "FileCopy.h"
#include "StagedFiles.h"

REGISTER_LOCATION_KIND(CONTYPE_BRONDI_SERVER, CBrondiDir_BrondiXfer)

namespace {
using locations::ExceptionText;
using locations::FieldOf;
using locations::ThrowDirect;

const char kWhereConstruct[] = "CBrondiDir_BrondiXfer()";
const char kWhereLogin[] = "CBrondiDir_BrondiXfer::Login";
const char kWhereCaps[] = "CBrondiDir_BrondiXfer::GetCapabilities";
const char kWhereSearch[] = "CBrondiDir_BrondiXfer::Search";
const char kWhereDigest[] = "CBrondiDir_BrondiXfer::DigestSearchResults";
const char kWhereSend[] = "CBrondiDir_BrondiXfer::SendRequest";
const char kWhereTransfer[] = "CBrondiDir_BrondiXfer::TransferOne";
// Size of one read in SendRequest, and so also the most a transfer has in its buffer before
// FetchRow starts parsing.
constexpr int kReplyBlock = 10000;
// The fill level FetchRow asks of TopUp before it parses lines, so that a part's header or trailer
// normally lies whole in the buffer.
constexpr int kCopyBlock = 16384;
constexpr size_t kPieceWanted = 64 << 10;


// A platform failure as the library's exception; the platform's text, at
// most 128 characters, is the message.
[[noreturn]] void ThrowPlatform(const char *where, CException *caught, const std::string &category = "")
{
    // The text is copied out first, because the exception object is gone after Delete.
    std::string text = ExceptionText(caught, 128, "Unknown internet failure");
    caught->Delete();
    ThrowDirect(where, text, category);
}

// The bytes as signed chars, summed.  SSE2 (every x86-64 has it) adds 16 at
// a time: each byte's top bit flipped makes it s + 128 unsigned, which
// psadbw sums in two halves; 128 a byte is taken back at the end.
std::int64_t SignedByteSum(const unsigned char *bytes, size_t count)
{
    std::int64_t total = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    // Stops with at most 15 bytes left over; i then counts the bytes that carry the extra 128.
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(v, flip), zero));
    }
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(halves), acc);
    // Takes the bias back: byte 0xFF is flipped to 0x7F and adds 127, and 127 - 128 gives -1, its
    // signed value.
    total = static_cast<std::int64_t>(halves[0] + halves[1]) - 128 * static_cast<std::int64_t>(i);
#endif
    // Adds the leftover bytes, or the whole block where SSE2 is not compiled in; both ways give
    // the same total.
    for (; i < count; ++i)
        total += static_cast<signed char>(bytes[i]);
    return total;
}

bool IEquals(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The file of one part being received: under a work name beside its own,
// handed to the fetch's set only when whole and checked (until then a
// failure, a stop or the object's end removes it; after a kill the next
// reader of the folder clears it).
class CPartFile {
public:
    // Made as the file itself would be (the process's umask applies), never
    // over an existing file; Error() tells why it could not be made.
    explicit CPartFile(const std::string &path) : m_path(path)
    {
        m_fd = fileio::CreateTemporaryBeside(path, 0666, &m_work);
        // errno is read straight after the call, before anything else can change it.
        m_error = m_fd < 0 ? errno : 0;
    }
    ~CPartFile() { Discard(); }
    CPartFile(const CPartFile &) = delete;
    CPartFile &operator=(const CPartFile &) = delete;

    int Error() const { return m_error; }
    const std::string &WorkPath() const { return m_work; }
    // Appends the bytes: 0, or the errno of the failed write.  Each full
    // 8 MiB of a large part starts on its way to the disk at once.
    int Write(const char *bytes, int n)
    {
        if (const int err = fileio::WriteAll(m_fd, bytes, static_cast<size_t>(n)))
            return err;
        // Counted only after a complete write, so the writeback position never runs ahead of what
        // the file holds.
        m_written += static_cast<std::uint64_t>(n);
        m_writeback.Wrote(m_fd, m_written);
        return 0;
    }
    // May be called repeatedly: the descriptor and the work name are both cleared, so a second
    // call, or the destructor after a successful Stage, does nothing.
    void Discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_work.empty())
            ::unlink(m_work.c_str());
        m_work.clear();
    }
    // Closes the file and hands it to the set, which names it at publish
    // (the set syncs it then, with the row's other parts): 0 or the errno.
    int Stage(fileio::StagedFiles &set, fileio::IfTaken ifTaken)
    {
        const int fd = m_fd;
        // Cleared before the close, so that Discard cannot close the same descriptor number again
        // if this close reports an error. The work name stays set, and the destructor then still
        // removes the file.
        m_fd = -1;
        // The rest of the file starts for the disk now, while the next
        // parts arrive: the set's sync at publish finds it written.
        fileio::StartWriteback(fd);
        if (::close(fd) != 0)
            return errno;
        const int err = set.StageWritten(m_work, m_path, ifTaken);
        if (err == 0)
            m_work.clear();  // the set's now
        return err;
    }

private:
    std::string m_path, m_work;
    int m_fd = -1;
    int m_error = 0;
    std::uint64_t m_written = 0;
    fileio::WritebackStarter m_writeback;
};

// What a failed write of a part says: the file and the system's reason.
std::string WriteFailure(const std::string &path, int err)
{
    return "Cannot write the received file " + path + ": " + GetWindowsErrorText(err).GetString();
}

// Any failure of stat counts as absent, not just a missing file. A symbolic link is followed, so a
// dangling one is absent too.
bool Exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Checks the location and status, builds the request paths and, unless testMode is set, logs in
// and loads the capabilities. In test mode the object has no connection, so SendRequest refuses to
// run until Login is called.
CBrondiDir_BrondiXfer::CBrondiDir_BrondiXfer(const CLocation &location, CTransferStatus *status, bool testMode)
{
    m_Location = location;
    // A port outside 1 to 65535 falls back to 80: 0, -1 and 70000 all give 80, while 8080 is kept.
    // The range check comes before the cast, which would otherwise wrap 70000 to 4464.
    m_nPort = m_Location.m_nPort > 0 && m_Location.m_nPort <= 65535 ? static_cast<std::uint16_t>(m_Location.m_nPort)
                                                                     : static_cast<std::uint16_t>(80);
    if (m_Location.GetConnectionType().m_value != CONTYPE_BRONDI_SERVER)
        ThrowDirect(kWhereConstruct, "Location is not Xfer server type");
    if (!status)
        ThrowDirect(kWhereConstruct, "NULL status object passed");
    m_pTransferStatus = status;
    m_pTransferStatus->SetStatusText("IDLE");
    m_strBasePath = m_Location.GetPath().empty() ? std::string("/cgi-bin/qtxp/") : m_Location.GetPath();
    // The names below are appended directly, so the base needs its closing slash: "/x" becomes
    // "/x/" and the login path "/x/login".
    if (m_strBasePath.back() != '/')
        m_strBasePath += '/';
    m_strCapPath = m_strBasePath + "stGetCap";
    m_strStudyPath = m_strBasePath + "stStdy";
    m_strPatientPath = m_strBasePath + "stPtSel";
    m_strLoginPath = m_strBasePath + "login";
    m_strSendPath = m_strBasePath + "stSend";
    if (testMode)
        return;
    try {
        // Only a login failure gets the added context; an exception from GetCapabilities below
        // passes on as it is. Either one leaves no object behind.
        Login();
    } catch (CBrondiException *e) {
        e->AddContext(kWhereConstruct, "Login failed.", "");
        throw;
    }
    m_bCapabilityBuilt = false;
    GetCapabilities();
}

// Takes things down in the reverse order of their making: the request came from the connection,
// and the connection from the session.
CBrondiDir_BrondiXfer::~CBrondiDir_BrondiXfer()
{
    CloseRequest();
    m_pConnection.reset();
    m_pSession.reset();
}

// Ends the current request, if there is one, and drops what is unread of its reply. Platform
// errors while closing are swallowed, because this also runs inside exception handlers and the
// destructor, where a new exception would hide the first or end the program.
void CBrondiDir_BrondiXfer::CloseRequest()
{
    if (!m_pRequest)
        return;
    try {
        m_pRequest->Close();
    } catch (CException *e) {
        e->Delete();
    }
    m_pRequest.reset();
    // Together with the null request this stops TopUp and the read loop in FetchRow from asking
    // for more.
    m_bReplyEnded = true;
}

std::string CBrondiDir_BrondiXfer::FormEscape(const std::string &text) { return locations::FormEscape(text); }
std::string CBrondiDir_BrondiXfer::LogOnText(const std::string &text) { return locations::RequestLineText(text); }

// Makes the session and connection and stores the key the server answers with. It refuses to run
// while a session exists; a failed attempt clears the session, so that Login can be called again.
int CBrondiDir_BrondiXfer::Login()
{
    if (m_pSession)
        ThrowBrondiException("CBrondiDir_BrondiXfer::Login()", __LINE__, "Multiple login attempts", "");
    // Kept up to date through the steps below, so that a platform exception can be reported with
    // the step it came from.
    std::string stage = " Verify Internet On-line";
    if (IsOffline() && !InternetGoOnline(("http://" + m_Location.GetHostName()).c_str()))
        ThrowDirect(kWhereLogin, "Internet is offline", "Connecting to Server");
    try {
        stage = " Create Internet Session";
        m_pSession = std::make_unique<CInternetSession>("BrondiXfer_Client");
        const int timeout = NetworkTimeoutMs();
        m_pSession->SetTimeouts(timeout, timeout);
        // Lets a stop request end a network wait. The lambda holds this object's address, which is
        // sound because the session is a member and is released no later than the object.
        m_pSession->SetStopCheck([this] { return StopRequested(); });
        stage = " Get HTTP Connection";
        m_pConnection.reset(m_pSession->GetHttpConnection(m_Location.GetHostName().c_str(), m_nPort));
        stage = " ";
        // The peer reads the password from the target; it never goes into a text.
        const std::string object = m_strLoginPath + "?" + LogOnText(m_Location.GetUser()) + "#"
                                   + LogOnText(m_Location.GetPassword()) + "#";
        CBuffer reply;
        bool failed = false;
        // The empty body makes this a GET; the user and password travel in the target instead.
        if (SendRequest(object, reply, std::string(), false) == 0) {
            stage += "Server returned null response.";
            failed = true;
        } else {
            int key = 0;
            // The reply must start with an integer. Zero means the server refused the login; any
            // other value, a negative one included, is taken as the key.
            if (reply.GetInt(key) != 0) {
                failed = true;
            } else if (key == 0) {
                stage += "failed at remote\n\r";
                failed = true;
            } else {
                m_nKey = key;
            }
        }
        if (failed)
            ThrowDirect("CBrondiDir_BrondiXfer::Login  ", stage);
    } catch (CBrondiException *) {
        // The connection goes before the session it was made from, and m_pSession must end up null
        // or the next Login would be refused as a second one.
        m_pConnection.reset();
        m_pSession.reset();
        throw;
    } catch (CException *e) {
        m_pConnection.reset();
        m_pSession.reset();
        ThrowPlatform((std::string(kWhereLogin) + " - " + stage).c_str(), e);
    }
    return 0;
}

// Sends one request and appends the reply to buffer, returning the number of bytes added. With
// firstBlockOnly it returns after the first non-empty read and leaves the request open for the
// caller, who must read on and close it; on every other way out the request is closed. An empty
// reply gives 0.
int CBrondiDir_BrondiXfer::SendRequest(const std::string &object, CBuffer &buffer, const std::string &body,
                                       bool firstBlockOnly)
{
    // Closes whatever an earlier call left open, so a transfer must be finished with its request
    // before anything else is sent.
    CloseRequest();
    if (!m_pConnection)
        ThrowDirect(kWhereSend, "Not logged on to the server");
    int total = 0;
    std::uint32_t status = 0;
    try {
        m_pRequest.reset(m_pConnection->OpenRequest(body.empty() ? CHttpConnection::HTTP_VERB_GET
                                                                 : CHttpConnection::HTTP_VERB_POST,
                                                    object.c_str()));
        m_pRequest->SendRequest(body);
        m_pRequest->QueryInfoStatusCode(status);
        // For any other status the body is not read; the error is raised below, once the request
        // is closed.
        if (status == HTTP_STATUS_OK) {
            // CloseRequest set this to true, so it must be cleared here or TopUp would read
            // nothing after the first block.
            m_bReplyEnded = false;
            std::string block(kReplyBlock, '\0');
            for (;;) {
                const UINT n = m_pRequest->Read(block.data(), kReplyBlock);
                if (n == 0) {
                    m_bReplyEnded = true;
                    break;
                }
                // Tested before the append, so the buffer never takes more than kMaxHeldReply
                // bytes from one call. The total counts this call only, not what buffer already
                // held.
                if (total + static_cast<int>(n) > kMaxHeldReply)
                    ThrowDirect(kWhereSend, "The server's reply is larger than allowed");
                buffer.Append(block.data(), static_cast<int>(n));
                total += static_cast<int>(n);
                if (firstBlockOnly)
                    return total;
            }
        }
    } catch (CBrondiException *) {
        CloseRequest();
        throw;
    } catch (CException *e) {
        CloseRequest();
        ThrowPlatform(kWhereSend, e, "Connecting to Server");
    }
    CloseRequest();
    if (status != HTTP_STATUS_OK) {
        CString message;
        message.Format("The server answered with status %u", status);
        ThrowDirect(kWhereSend, message.GetString(), "Connecting to Server");
    }
    return total;
}

// Reads on in the open request until at least wanted unread bytes are in buffer or the reply ends.
// It returns whether anything is left to parse, not whether wanted was reached. A read can
// overshoot: with 16383 bytes held and 16384 wanted, one more block may bring it to 32767.
bool CBrondiDir_BrondiXfer::TopUp(CBuffer &buffer, int wanted)
{
    // Only a fully read buffer can be emptied; with unread bytes left, the new ones are appended
    // behind them.
    if (buffer.Remaining() == 0)
        buffer.Reset();  // drop what was read
    std::string block(kCopyBlock, '\0');
    while (buffer.Remaining() < wanted && m_pRequest && !m_bReplyEnded) {
        UINT n = 0;
        try {
            n = m_pRequest->Read(block.data(), kCopyBlock);
        } catch (CException *e) {
            // Marked as ended before throwing, so that no later call reads from the failed
            // request.
            m_bReplyEnded = true;
            ThrowPlatform(kWhereTransfer, e, "Reading the server's reply");
        }
        if (n == 0)
            m_bReplyEnded = true;
        else
            buffer.Append(block.data(), static_cast<int>(n));
    }
    return buffer.Remaining() > 0;
}

// Asks the server once and keeps the answer. The flag is set only at the end of a successful
// parse, so after a failure the next call sends the request again.
void CBrondiDir_BrondiXfer::GetCapabilities()
{
    if (m_bCapabilityBuilt)
        return;
    m_Capability.Clear();
    CBuffer reply;
    SendRequest(m_strCapPath + "?" + std::to_string(m_nKey), reply, std::string(), false);
    ParseCapabilities(reply);
}

void CBrondiDir_BrondiXfer::GetCapabilities(CDirCapability &out)
{
    GetCapabilities();
    out = m_Capability;
}

// Reads the reply in its fixed order: "soc", the level count, a flag, the field count, the fields,
// the levels, "eoc". The number in an error message tells which check failed. Everything is
// collected in a local object and copied to m_Capability at the end, so a broken reply never
// leaves half a description in use.
void CBrondiDir_BrondiXfer::ParseCapabilities(CBuffer &reply)
{
    auto fail = [](int number) {
        CString message;
        message.Format("Parse Error #:%d getting directory capability ", number);
        ThrowDirect(kWhereCaps, message.GetString());
    };
    CDirCapability caps;
    std::string line;
    if (reply.GetLine(line) != 0)
        fail(1);
    if (line != "soc")
        fail(2);
    int levels = 0;
    if (reply.GetInt(levels) != 0)
        fail(3);
    if (levels < 1 || levels > 5)
        fail(4);
    caps.SetNumLevels(levels);
    bool flag = false;
    if (reply.GetBool(flag) != 0)
        fail(5);
    caps.SetLocationFlag(flag);
    int fields = 0;
    if (reply.GetInt(fields) != 0 || fields < 1 || fields > kMaxFields)
        fail(6);
    caps.SetNumFields(fields);
    // The reply numbers its fields from 1 and they must come in order; field 1 is stored at index
    // 0.
    for (int i = 1; i <= fields; ++i) {
        int number = 0;
        if (reply.GetInt(number) != 0 || number != i)
            fail(7);
        bool searchable = false, visible = false, key = false;
        int width = 0;
        std::string name, type;
        reply.GetBool(searchable);
        reply.GetLine(name);
        reply.GetInt(width);
        reply.GetBool(visible);
        reply.GetBool(key);
        reply.GetLine(type);
        // The single reads above are not tested one by one; a reply that ran out shows here, since
        // level lines must still follow the last field.
        if (name.empty() || reply.Remaining() == 0)
            fail(8);
        CDirField field;
        field.SetSearchable(searchable);
        field.SetName(name);
        field.SetWidth(width);
        field.SetVisible(visible);
        field.SetKey(key);
        field.SetType(type.c_str());
        caps.SetField(i - 1, field);
    }
    // Levels are numbered from 1 in the same way, each followed by its own list of field numbers.
    for (int j = 1; j <= levels; ++j) {
        int number = 0, count = 0;
        bool limit = false;
        std::string name, term;
        if (reply.GetInt(number) != 0 || number != j)
            fail(9);
        reply.GetInt(count);
        reply.GetLine(name);
        reply.GetBool(limit);
        reply.GetLine(term);
        // A level without a terminal letter is refused as a broken level.
        const char letter = term.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(term[0])));
        if (count < 1 || count > 20 || reply.Remaining() == 0 || (letter != 'N' && letter != 'M' && letter != 'Y'))
            fail(10);
        // This is a copy, so the changes below take effect only through SetLevelCap after the
        // loop.
        CDirLevelCapability level = caps.GetLevelCap(j - 1);
        level.SetName(name);
        level.SetLimitLevel(limit);
        level.SetTerm(letter);
        for (int k = 0; k < count; ++k) {
            int f = 0;
            bool sent = false;
            reply.GetInt(f);
            reply.GetBool(sent);
            // Field numbers in the reply start at 1, so a 3 here means the field at index 2.
            // Whether it can be searched and seen comes from the field's own entry; only the sent
            // flag belongs to the level.
            const CDirField field = caps.GetField(f - 1);
            level.AddFieldWithFlags(f - 1, field.IsSearchable(), sent, field.IsVisible());
        }
        caps.SetLevelCap(j - 1, level);
    }
    if (reply.GetLine(line) != 0 || line != "eoc")
        fail(11);
    m_Capability = caps;
    m_bCapabilityBuilt = true;
}

// The start of every search and transfer body. With key 7 and database "main" it gives
// "key=7&db=main"; without a database name just "key=7".
std::string CBrondiDir_BrondiXfer::MakeCommonQuery() const
{
    std::string text = "key=" + std::to_string(m_nKey);
    if (!m_Location.GetDBName().empty())
        text += "&db=" + FormEscape(m_Location.GetDBName());
    return text;
}

// Adds the row's key fields to text as "&name=value" pairs. For a level between 0 and the level
// count these are the keys of the level above, and unset ones are left out. Level 0 adds nothing.
// A level equal to the count asks for a transfer: text is then cleared first and ends up empty if
// the row does not name a study.
void CBrondiDir_BrondiXfer::MakeSrchReq(int level, const CMatch &row, std::string &text)
{
    GetCapabilities();
    const int levels = m_Capability.GetNumLevels();
    if (level < 0 || level > levels) {
        CString message;
        message.Format("Invalid level [%d] requested", level);
        ThrowBrondiException("CBrondiDir_BrondiXfer::MakeSrchReq", __LINE__, message, "Parameter check");
    }
    // The key pairs of one level; false when a key field is unset and
    // stopAtUnset asks for every key.
    auto pairsOf = [&](int index, bool stopAtUnset, std::string &out) {
        const CDirLevelCapability cap = m_Capability.GetLevelCap(index);
        for (int k = 0; k < cap.GetNumFields(); ++k) {
            const int f = cap.GetFieldNum(k);
            const CDirField field = m_Capability.GetField(f);
            if (!field.IsKey())
                continue;
            const CMatchValue value = FieldOf(row, f);
            if (!value.IsSet()) {
                if (stopAtUnset)
                    return false;
                continue;
            }
            const std::string valueText = value.GetText();
            // An empty value counts as set but adds no pair, so pairsOf can return true and leave
            // the text empty.
            if (!valueText.empty())
                out += "&" + FormEscape(field.GetName()) + "=" + FormEscape(valueText);
        }
        return true;
    };
    if (level > 0 && level < levels) {
        pairsOf(level - 1, false, text);
    } else if (level == levels) {
        // Looks for the deepest level that ends in a study and has all its keys set in the row.
        // With 3 levels it tries index 2, then index 1; index 0 is never used.
        for (int m = levels - 1; m >= 1; --m) {
            // Removes pairs left by a deeper level that stopped at an unset key, so that keys of
            // two levels do not mix.
            text.clear();
            const char term = m_Capability.GetLevelCap(m).GetTerm();
            if (term != 'Y' && term != 'M')
                continue;
            if (pairsOf(m, true, text))
                return;
        }
        text.clear();
    }
}

// Sends one request per key row and gathers the rows of all replies in result. Only levels 1 and 2
// go to the server: level 0 is merely checked and gives no rows, and deeper levels give none
// either. keys and result must be different vectors, since result is emptied before keys is
// copied.
void CBrondiDir_BrondiXfer::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    GetCapabilities();
    const int levels = m_Capability.GetNumLevels();
    if (level < 0 || level >= levels)
        ThrowBrondiException(kWhereSearch, __LINE__, "Invalid level requested", "Parameter check");
    result.clear();
    if (level == 0) {
        if (!m_Capability.GetLevelCap(0).IsLimitLevel())
            ThrowBrondiException(kWhereSearch, __LINE__, "Level 0 is not searchable",
                                 "Capabilities of this site are invalid");
        return;
    }
    if (level != 1 && level != 2)
        return;
    const std::int64_t start = std::clock();
    const std::string &path = level == 1 ? m_strPatientPath : m_strStudyPath;
    std::vector<CMatch> rows = keys;
    // Without keys, one blank row is searched for: its unset fields add no conditions to the
    // query.
    if (rows.empty())
        rows.push_back(CreateMatch());
    CBuffer reply;
    for (const CMatch &key : rows) {
        std::string body = MakeCommonQuery();
        MakeSrchReq(level, key, body);
        // The buffer is shared by the requests, so what the previous reply left unread must go
        // before the next one arrives.
        reply.Reset();
        SendRequest(path, reply, body, false);
        DigestSearchResults(level, key, reply, result);
    }
    CountSearch(start);
    // A row gets the level's letter only if that letter is 'Y' or 'M' and at least one key field
    // is set; otherwise it is marked 'N'.
    const char term = m_Capability.GetLevelCap(level).GetTerm();
    for (CMatch &row : result) {
        char code = 'N';
        for (int f = 0; f < row.GetNumFields() && f < m_Capability.GetNumFields(); ++f)
            if (m_Capability.GetField(f).IsKey() && row.GetField(f).IsSet() && (term == 'Y' || term == 'M'))
                code = term;
        row.SetTerm(code);
    }
}

// Turns one search reply into rows and appends them to rows. The expected form is a start marker,
// a row count, the numbered rows and an end marker. Rows are added only after the end marker has
// been seen, so a reply that breaks off adds none.
void CBrondiDir_BrondiXfer::DigestSearchResults(int level, const CMatch &key, CBuffer &reply,
                                                std::vector<CMatch> &rows)
{
    const bool patients = level == 1;
    const char *startMarker = patients ? "soptm" : "sostm";
    const char *endMarker = patients ? "eom" : "eostm";
    std::string line;
    reply.GetLine(line);
    if (IEquals(line, "error")) {
        auto *e = new CBrondiException;
        e->AddContext(kWhereSearch, "Remote request returned error", "");
        std::string message;
        if (reply.GetLine(message) == 0)
            e->AddContext("returned", message.c_str(), "");
        throw e;
    }
    // Skips lines ahead of the start marker. If it never comes, the reply is used up and the count
    // below cannot be read, which ends as no rows rather than an error.
    while (line != startMarker && reply.GetLine(line) == 0) {
    }
    GetCapabilities();
    if (level < 0 || level >= m_Capability.GetNumLevels())
        ThrowDirect(kWhereSearch, "Invalid level requested");
    int count = 0;
    // Looked up before GetInt, to tell a missing count, which means no rows, from digits that
    // cannot be read as an int, which is an error.
    const bool numberFollows = std::isdigit(reply.SkipWhite()) != 0;
    if (reply.GetInt(count) != 0) {
        if (numberFollows)  // digits that do not fit a row count
            ThrowDirect(kWhereSearch, "Parsing error on pt. level, row count out of range");
        return;
    }
    if (count <= 0)
        return;
    // Every row takes at least its ordinal and a separator.
    if (count > reply.Remaining() / 2)
        ThrowDirect(kWhereSearch, "Parsing error on pt. level, more rows announced than sent");
    const CDirLevelCapability cap = m_Capability.GetLevelCap(level);
    std::vector<CMatch> found;
    for (int k = 1; k <= count && reply.Remaining() > 0; ++k) {
        int ordinal = 0;
        if (reply.GetInt(ordinal) != 0 || ordinal != k)
            ThrowDirect(kWhereSearch, "Parsing error on pt. level, improper ordinal");
        // Starts from the search key, so fields the server does not send keep the values that were
        // searched for.
        CMatch row = key;
        row.SetNumFields(m_Capability.GetNumFields());
        for (int s = 0; s < cap.GetNumSentFields(); ++s) {
            const int f = cap.GetSentFNum(s);
            CMatchValue value;
            switch (m_Capability.GetField(f).GetType()) {
            case FIELD_TYPE_INTEGER: {
                int number = 0;
                reply.GetInt(number);
                value.SetType(FIELD_TYPE_INTEGER);
                value.SetInt(number);
                break;
            }
            case FIELD_TYPE_STRING: {
                std::string text;
                reply.GetLine(text);
                value.SetType(FIELD_TYPE_STRING);
                value.SetFromText(text);
                break;
            }
            default:
                ThrowDirect(kWhereDigest, "Unexpected data type, or not implemented type");
            }
            row.SetField(f, value);
        }
        // If nothing follows the row it may be cut short, so it is not kept; the missing end
        // marker then raises the error below.
        if (reply.Remaining() > 0)
            found.push_back(row);
    }
    if (reply.GetLine(line) != 0 || !IEquals(line, endMarker))
        ThrowDirect(kWhereSearch, "Parsing error on pt. level, eom missing");
    rows.insert(rows.end(), found.begin(), found.end());
}

// Builds the compression part of a transfer body. Compression 1, quality 0 and lossless factor 2
// give "&comp=jpeg& compf=10& zipf=9". With no compression chosen the quality is not sent, and an
// unknown quality value is left out too.
std::string CBrondiDir_BrondiXfer::MakePackingQuery() const
{
    std::string text;
    bool quality = true;
    switch (m_Location.GetCompression().m_value) {
    case 1: text = "&comp=jpeg"; break;
    case 2: text = "&comp=wvlt"; break;
    case 3: text = "&comp=orig"; break;
    default: text = "&comp=none"; quality = false; break;
    }
    if (quality) {
        switch (m_Location.GetCompressionQuality().m_value) {
        case 0: text += "& compf=10"; break;
        case 1: text += "& compf=5"; break;
        case 2: text += "& compf=15"; break;
        case 3: text += "& compf=20"; break;
        case 4: text += "& compf=50"; break;
        default: break;
        }
    }
    switch (m_Location.GetLosslessFactor().m_value) {
    case 1: text += "& zipf=1"; break;
    case 2: text += "& zipf=9"; break;
    default: text += "& zipf=0"; break;
    }
    return text;
}

// Keeps only what follows the last slash or backslash, so a name from the server cannot lead out
// of the destination folder: "a/b\c.dcm" gives "c.dcm". Names ending in a separator, "." and ".."
// are refused.
std::string CBrondiDir_BrondiXfer::SafeFileName(const std::string &name)
{
    const size_t cut = name.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    bool control = false;
    // Tests the full name, including the folders cut off above. The cast matters where char is
    // signed: bytes from 0x80 up would otherwise be negative and count as control characters.
    for (char c : name)
        control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (base.empty() || base == "." || base == ".." || control)
        ThrowBrondiException(kWhereTransfer, __LINE__, "The server named a file that cannot be stored",
                             "Unsafe file name");
    return base;
}

// Carries the checksum of a part from one piece to the next; the result lies between 0 and
// 67108863. A sum of 0 and the single byte 0xFF give -1, which the mask turns into 67108863.
std::int32_t CBrondiDir_BrondiXfer::AddToChecksum(std::int32_t sum, const unsigned char *bytes, size_t count)
{
    // Each step's mask keeps the sum modulo 2^26, so masking once at the end
    // gives the same: the bytes are summed whole, 16 at a time.
    return static_cast<std::int32_t>((sum + SignedByteSum(bytes, count)) & 0x3FFFFFF);
}

// Returns 0 for a fetched row and 1 for a stopped one, whether FetchRow noticed the stop itself or
// a failure came after it. Other failures are thrown.
int CBrondiDir_BrondiXfer::TransferOne(CMatch row, const char *destination)
{
    return FetchUnlessStopped([&] { return FetchRow(row, destination); },
                              [this] {
                                  m_pTransferStatus->SetStatusText("Canceled");
                                  CloseRequest();
                                  return 1;
                              });
}

// Sends the request for one row and takes the reply apart as it arrives. Each part is "soz", a
// byte count, a file name, "sod", the bytes, "eod", a checksum and "eoz". A stop is looked for
// between these steps and after each piece written.
int CBrondiDir_BrondiXfer::FetchRow(CMatch row, const char *destination)
{
    // Removes only the part being received. Parts already staged belong to the fetch's set and are
    // never published from here, since the row leaves before PublishFetched.
    auto cancel = [this](CPartFile *part) {
        m_pTransferStatus->SetStatusText("Canceled");
        if (part)
            part->Discard();
        CloseRequest();
        return 1;
    };
    m_pTransferStatus->SetStatusText("Preparing to transfer");
    GetCapabilities();
    std::string body = MakeCommonQuery() + MakePackingQuery();
    std::string keys;
    // The keys go into a string of their own because MakeSrchReq clears its text for this level
    // and would wipe out the common query.
    MakeSrchReq(m_Capability.GetNumLevels(), row, keys);
    m_pTransferStatus->SetStatusText("Sending Request");
    if (m_pTransferStatus->IsStopRequested())
        return cancel(nullptr);
    if (keys.empty())
        ThrowDirect(kWhereTransfer, "The row names no study to transfer");
    body += keys;

    CBuffer reply;
    // Only the first block is read here, so a large study is never held in memory whole; the
    // request stays open for the loop below.
    if (SendRequest(m_strSendPath, reply, body, true) == 0)
        ThrowDirect(kWhereTransfer, "Server returned null response.");
    // Keeps what earlier rows have counted, so the progress of this row is added on top.
    const std::uint32_t progressBase = m_pTransferStatus->GetBytesDone();
    std::string folder = destination ? destination : "";
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    int files = 0;
    // The row's parts so far by name, for a name the server sends twice.
    std::map<std::string, std::string> staged;
    // Progress runs on across the parts of the study rather than restarting with each.
    std::uint32_t earlierParts = 0;
    std::string line;
    // One block serves both the copies out of the buffer and the reads from the request.
    std::string block(kCopyBlock, '\0');
    for (;;) {
        // Refills before each part; when nothing is left after this, the reply has ended and so
        // has the loop.
        TopUp(reply, kCopyBlock);
        if (reply.Remaining() == 0)
            break;
        reply.GetLine(line);
        if (IEquals(line, "error")) {
            std::string message;
            reply.GetLine(message);
            CloseRequest();
            ThrowDirect(kWhereTransfer, "Remote server returned error", message);
        }
        // Skips lines up to the next part; a line that is already "soz" passes straight through.
        while (line != "soz" && reply.GetLine(line) == 0) {
        }
        if (line != "soz")
            break;  // nothing but lines after the last part
        int count = 0;
        std::string name, sod;
        TopUp(reply, kCopyBlock);
        const bool counted = reply.GetInt(count) == 0;
        reply.GetLine(name);
        reply.GetLine(sod);
        if (!counted || count <= 0 || sod != "sod") {
            CloseRequest();
            ThrowDirect(kWhereTransfer, "The server's reply holds a broken file part");
        }
        const std::string path = folder + SafeFileName(name);
        m_pTransferStatus->SetStatusText("Receiving");
        if (m_pTransferStatus->IsStopRequested())
            return cancel(nullptr);
        // Lives for one turn of the loop, so an exception further down removes the work file
        // without any cleanup of its own.
        CPartFile part(path);
        if (part.Error())
            ThrowBrondiException(kWhereTransfer, __LINE__, "CBrondiDir_BrondiXfer::Transfer",
                                 ("Can't open output file " + path + ": " + GetWindowsErrorText(part.Error()).GetString())
                                     .c_str());
        std::int32_t sum = 0;
        int written = 0;
        auto write = [&](const char *bytes, int n) {
            if (const int err = part.Write(bytes, n))
                ThrowDirect(kWhereTransfer, WriteFailure(path, err), "Disk full or not writable");
            sum = AddToChecksum(sum, reinterpret_cast<const unsigned char *>(bytes), static_cast<size_t>(n));
            written += n;
            m_pTransferStatus->SetBytesDone(progressBase + earlierParts + static_cast<std::uint32_t>(written));
        };
        // First uses what the buffer already holds, never going past the file's end, so the
        // trailer stays there for parsing. With a count of 40000 and 16000 bytes buffered, this
        // loop writes 16000 and the next one takes 24000 from the request.
        while (written < count && reply.Remaining() > 0) {
            const int n = std::min({reply.Remaining(), count - written, kCopyBlock});
            reply.GetBytes(block.data(), n);
            write(block.data(), n);
            if (m_pTransferStatus->IsStopRequested())
                return cancel(&part);
        }
        // The rest of the file straight from what the request holds: each
        // piece is all that waits once kPieceWanted bytes (or the file's
        // rest) are in, so a fast line writes large pieces and a slow one
        // still shows its progress.  Bytes past the file stay there for the
        // lines that follow.
        while (written < count) {
            std::string_view in;
            if (m_pRequest && !m_bReplyEnded) {
                try {
                    in = m_pRequest->Peek(std::min<size_t>(kPieceWanted, static_cast<size_t>(count - written)));
                } catch (CException *e) {
                    m_bReplyEnded = true;
                    CloseRequest();
                    ThrowPlatform(kWhereTransfer, e, "Reading the server's reply");
                }
            }
            // An empty view means no more bytes will come although the file is not complete, so
            // the part cannot be kept.
            if (in.empty()) {
                m_bReplyEnded = true;
                CloseRequest();
                ThrowDirect(kWhereTransfer, "The server's reply ended inside a file", name);
            }
            // Peek may show more than was asked for; what lies beyond this file belongs to the
            // trailer and the next part.
            const int use = static_cast<int>(std::min<size_t>(in.size(), static_cast<size_t>(count - written)));
            write(in.data(), use);
            // Taken off the request only after the write, since the view shows bytes the request
            // still holds.
            m_pRequest->Skip(static_cast<size_t>(use));
            if (m_pTransferStatus->IsStopRequested())
                return cancel(&part);
        }
        TopUp(reply, kCopyBlock);
        std::string eod, eoz;
        // No checksum is negative, so this start value can never match by chance.
        int check = -1;
        reply.GetLine(eod);
        const bool checked = reply.GetInt(check) == 0;
        reply.GetLine(eoz);
        if (eod != "eod" || !checked || check != sum || eoz != "eoz") {
            CloseRequest();
            ThrowDirect(kWhereTransfer, "The received file failed its check", name);
        }
        m_pTransferStatus->SetStatusText("Transfer successful");
        if (m_pTransferStatus->IsStopRequested())
            return cancel(&part);
        // A name already taken by the same bytes (the study fetched again,
        // now or by another fetch at the same time) keeps the file there;
        // by other bytes the row fails, so that neither file is lost.
        const auto earlier = staged.find(path);
        // Staged parts still have their work names and are not found under path, so a repeated
        // name has to be looked up in the map and compared with the earlier work file.
        const bool sentTwice = earlier != staged.end();
        if ((sentTwice || Exists(path)) && !fileio::SameBytes(sentTwice ? earlier->second : path, part.WorkPath())) {
            CloseRequest();
            ThrowDirect(kWhereTransfer, "A different file already has the name " + path, "File name taken");
        }
        // Copied now because a successful Stage clears the part's own work name.
        const std::string work = part.WorkPath();
        // The same bytes are already staged under this name, so the second copy is dropped; it
        // still counts as a received file and in the progress.
        if (sentTwice) {
            part.Discard();
        } else if (const int err = part.Stage(FetchSet(), fileio::IfTaken::KeepSameBytes)) {
            CloseRequest();
            ThrowDirect(kWhereTransfer, WriteFailure(path, err), "Disk full or not writable");
        } else {
            staged[path] = work;
        }
        ++files;
        earlierParts += static_cast<std::uint32_t>(count);
    }
    // The request is finished with before the files are named, and a reply that held no part at
    // all becomes an error instead of an empty success.
    CloseRequest();
    if (files == 0)
        ThrowDirect(kWhereTransfer, "The server sent no file");
    // The row is a whole study: named now, all its parts at once.
    PublishFetched();
    // Reached only when the parts have been put in place; a stop returns 1 and a failure is
    // thrown.
    return 0;
}
