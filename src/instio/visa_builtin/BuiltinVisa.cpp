// Session table of the built-in implementation; each VISA call goes to the session's protocol class.
#include "instio/visa_builtin/BuiltinVisa.h"

#include "common/StringOp.h"
#include "instio/VisaResource.h"
#include "instio/visa_builtin/BuiltinSession.h"
#include "instio/visa_builtin/HislipSession.h"
#include "instio/visa_builtin/SerialDevice.h"
#include "instio/visa_builtin/SerialSession.h"
#include "instio/visa_builtin/SocketSession.h"
#include "instio/visa_builtin/Vxi11Session.h"

#include <fstream>
#include <regex>
#include <vector>

namespace zep {
namespace {

// The protocol class that serves a resource, nullptr when none is built in.
std::unique_ptr<BuiltinSession> MakeSession(ViSession resourceManager, VisaResource resource) {
    if (resource.interface == VisaInterface::Asrl) {
        return resource.resourceClass == "INSTR"
                   ? std::make_unique<SerialSession>(resourceManager, std::move(resource))
                   : nullptr;
    }
    if (resource.interface != VisaInterface::Tcpip) {
        return nullptr;
    }
    if (resource.resourceClass == "SOCKET") {
        return std::make_unique<SocketSession>(resourceManager, std::move(resource));
    }
    if (resource.hislip) {
        return std::make_unique<HislipSession>(resourceManager, std::move(resource));
    }
    return std::make_unique<Vxi11Session>(resourceManager, std::move(resource));
}

// A VISA search expression as a regular expression: "?" is any one character, "*" and "+" repeat
// what precedes them, brackets, parentheses and "|" keep their meaning; an attribute condition in
// braces is not evaluated.
std::optional<std::regex> VisaExpression(std::string_view expression) {
    const std::size_t brace = expression.find('{');
    std::string_view pattern = expression.substr(0, brace);
    while (!pattern.empty() && pattern.back() == ' ') {
        pattern.remove_suffix(1);
    }
    std::string text;
    for (const char c : pattern) {
        if (c == '?') {
            text += '.';
        } else if (c == '.' || c == '\\' || c == '^' || c == '$' || c == '{' || c == '}') {
            text += '\\';
            text += c;
        } else {
            text += c;
        }
    }
    try {
        return std::regex(text, std::regex::icase | std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

} // namespace

BuiltinVisa::BuiltinVisa(BuiltinVisaOptions options) : options_(options) {}

BuiltinVisa::~BuiltinVisa() {
    for (auto& [handle, session] : sessions_) {
        session->Close();
    }
}

BuiltinSession* BuiltinVisa::Find(ViSession session) {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session);
    return found == sessions_.end() ? nullptr : found->second.get();
}

ViStatus BuiltinVisa::viOpenDefaultRM(ViSession& resourceManager) {
    const std::lock_guard lock(mutex_);
    resourceManager = nextSession_++;
    resourceManagers_.insert(resourceManager);
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viOpen(ViSession resourceManager, std::string_view resource, ViAccessMode accessMode,
                             ViUInt32 /*openTimeout*/, ViSession& session) {
    session = VI_NULL;
    if (!IsResourceManager(resourceManager)) {
        return VI_ERROR_INV_OBJECT;
    }
    if ((accessMode & ~(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) != 0) {
        return VI_ERROR_INV_ACC_MODE;
    }
    auto parsed = ParseVisaResource(resource);
    if (!parsed) {
        return VI_ERROR_INV_RSRC_NAME;
    }
    // Remote VISA servers, GPIB, USB, PXI, VXI and the maker's VMIB need vendor software.
    if (!parsed->remoteServer.empty()) {
        return VI_ERROR_RSRC_NFOUND;
    }
    auto opened = MakeSession(resourceManager, std::move(*parsed));
    if (opened == nullptr) {
        return VI_ERROR_RSRC_NFOUND;
    }
    const ViStatus status = opened->Open(options_, accessMode);
    if (status < 0) {
        return status;
    }
    const std::lock_guard lock(mutex_);
    session = nextSession_++;
    sessions_.emplace(session, std::move(opened));
    return status;
}

ViStatus BuiltinVisa::viClose(ViSession handle) {
    if (handle == VI_NULL) {
        return VI_WARN_NULL_OBJECT;
    }
    // Sessions leave the table under the lock and are closed outside it.
    std::vector<std::unique_ptr<BuiltinSession>> closing;
    {
        const std::lock_guard lock(mutex_);
        if (findLists_.erase(handle) > 0) {
            return VI_SUCCESS;
        }
        if (resourceManagers_.erase(handle) > 0) {
            // Closing a resource manager closes everything opened through it.
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (it->second->ResourceManager() == handle) {
                    closing.push_back(std::move(it->second));
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        } else {
            const auto found = sessions_.find(handle);
            if (found == sessions_.end()) {
                return VI_ERROR_INV_OBJECT;
            }
            closing.push_back(std::move(found->second));
            sessions_.erase(found);
        }
    }
    for (const auto& session : closing) {
        session->Close();
    }
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viSetAttribute(ViSession handle, ViAttr attribute, ViAttrState value) {
    BuiltinSession* session = Find(handle);
    if (session == nullptr) {
        return IsResourceManager(handle) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    }
    return session->SetAttribute(attribute, value);
}

ViStatus BuiltinVisa::viGetAttribute(ViSession handle, ViAttr attribute, ViAttrState& value) {
    const BuiltinSession* session = Find(handle);
    if (session == nullptr) {
        return IsResourceManager(handle) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
    }
    return session->GetAttribute(attribute, value);
}

ViStatus BuiltinVisa::viWrite(ViSession handle, const void* data, ViUInt32 count, ViUInt32& written) {
    written = 0;
    BuiltinSession* session = Find(handle);
    if (session == nullptr) {
        return VI_ERROR_INV_OBJECT;
    }
    if (data == nullptr && count > 0) {
        return VI_ERROR_INV_PARAMETER;
    }
    return session->Write(static_cast<const char*>(data), count, written);
}

ViStatus BuiltinVisa::viRead(ViSession handle, void* buffer, ViUInt32 count, ViUInt32& read) {
    read = 0;
    BuiltinSession* session = Find(handle);
    if (session == nullptr) {
        return VI_ERROR_INV_OBJECT;
    }
    if (buffer == nullptr && count > 0) {
        return VI_ERROR_INV_PARAMETER;
    }
    if (count == 0) {
        return VI_SUCCESS_MAX_CNT;
    }
    return session->Read(static_cast<char*>(buffer), count, read);
}

ViStatus BuiltinVisa::viBufRead(ViSession session, void* buffer, ViUInt32 count, ViUInt32& read) {
    // There is no formatted I/O buffer in front of the connection, so this is a plain read.
    return viRead(session, buffer, count, read);
}

ViStatus BuiltinVisa::viReadToFile(ViSession session, std::string_view fileName, ViUInt32 count,
                                   ViUInt32& read) {
    read = 0;
    if (Find(session) == nullptr) {
        return VI_ERROR_INV_OBJECT;
    }
    std::ofstream file(std::string(fileName), std::ios::binary | std::ios::trunc);
    if (!file) {
        return VI_ERROR_FILE_ACCESS;
    }
    std::string data(count, '\0');
    const ViStatus status = viRead(session, data.data(), count, read);
    file.write(data.data(), read);
    file.close();
    return file ? status : VI_ERROR_FILE_IO;
}

ViStatus BuiltinVisa::viWriteFromFile(ViSession session, std::string_view fileName, ViUInt32 count,
                                      ViUInt32& written) {
    written = 0;
    if (Find(session) == nullptr) {
        return VI_ERROR_INV_OBJECT;
    }
    std::ifstream file(std::string(fileName), std::ios::binary);
    if (!file) {
        return VI_ERROR_FILE_ACCESS;
    }
    std::string data(count, '\0');
    file.read(data.data(), count);
    data.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        return VI_ERROR_FILE_IO;
    }
    return viWrite(session, data.data(), static_cast<ViUInt32>(data.size()), written);
}

ViStatus BuiltinVisa::viReadSTB(ViSession handle, ViUInt16& statusByte) {
    statusByte = 0;
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT : session->ReadSTB(statusByte);
}

ViStatus BuiltinVisa::viClear(ViSession handle) {
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT : session->Clear();
}

ViStatus BuiltinVisa::viGpibSendIFC(ViSession handle) {
    return Find(handle) == nullptr ? VI_ERROR_INV_OBJECT : VI_ERROR_NSUP_OPER;
}

ViStatus BuiltinVisa::viGpibControlREN(ViSession handle, ViUInt16 mode) {
    BuiltinSession* session = Find(handle);
    if (session == nullptr) {
        return VI_ERROR_INV_OBJECT;
    }
    if (mode > VI_GPIB_REN_ADDRESS_GTL) {
        return VI_ERROR_INV_MODE;
    }
    return session->ControlREN(mode);
}

ViStatus BuiltinVisa::viFindRsrc(ViSession resourceManager, std::string_view expression, ViFindList& findList,
                                 ViUInt32& matchCount, std::string& firstDescriptor) {
    findList = VI_NULL;
    matchCount = 0;
    firstDescriptor.clear();
    if (!IsResourceManager(resourceManager)) {
        return VI_ERROR_INV_OBJECT;
    }
    if (expression.empty()) {
        return VI_ERROR_INV_EXPR;
    }
    const auto pattern = VisaExpression(expression);
    if (!pattern) {
        return VI_ERROR_INV_EXPR;
    }
    // Serial ports are found where the system has them; LAN instruments are not discovered, so the
    // scan probes their complete resource strings as they are written.
    std::deque<std::string> matches;
    for (std::string& port : PresentSerialPorts()) {
        if (std::regex_match(port, *pattern)) {
            matches.push_back(std::move(port));
        }
    }
    if (matches.empty()) {
        return VI_ERROR_RSRC_NFOUND;
    }
    matchCount = static_cast<ViUInt32>(matches.size());
    firstDescriptor = matches.front().substr(0, VI_FIND_BUFLEN - 1);
    matches.pop_front();
    const std::lock_guard lock(mutex_);
    findList = nextSession_++;
    findLists_.emplace(findList, std::move(matches));
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viFindNext(ViFindList findList, std::string& descriptor) {
    descriptor.clear();
    const std::lock_guard lock(mutex_);
    const auto found = findLists_.find(findList);
    if (found == findLists_.end()) {
        return VI_ERROR_INV_OBJECT;
    }
    if (found->second.empty()) {
        return VI_ERROR_RSRC_NFOUND;
    }
    descriptor = found->second.front().substr(0, VI_FIND_BUFLEN - 1);
    found->second.pop_front();
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viParseRsrc(ViSession resourceManager, std::string_view resource,
                                  ViUInt16& interfaceType, ViUInt16& interfaceNumber) {
    interfaceType = 0;
    interfaceNumber = 0;
    if (!IsResourceManager(resourceManager)) {
        return VI_ERROR_INV_OBJECT;
    }
    const auto parsed = ParseVisaResource(resource);
    if (!parsed) {
        return VI_ERROR_INV_RSRC_NAME;
    }
    if (!parsed->remoteServer.empty() || parsed->interface == VisaInterface::Vmib) {
        return VI_ERROR_RSRC_NFOUND;
    }
    interfaceType = InterfaceTypeNumber(parsed->interface);
    interfaceNumber = parsed->board;
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viEnableEvent(ViSession handle, ViEventType eventType, ViUInt16 mechanism,
                                    ViEventFilter /*context*/) {
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT : session->EnableEvent(eventType, mechanism);
}

ViStatus BuiltinVisa::viDisableEvent(ViSession handle, ViEventType eventType, ViUInt16 mechanism) {
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT : session->DisableEvent(eventType, mechanism);
}

ViStatus BuiltinVisa::viDiscardEvents(ViSession handle, ViEventType eventType, ViUInt16 mechanism) {
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT : session->DiscardEvents(eventType, mechanism);
}

ViStatus BuiltinVisa::viWaitOnEvent(ViSession handle, ViEventType inEventType, ViUInt32 timeout,
                                    ViEventType& outEventType) {
    outEventType = 0;
    BuiltinSession* session = Find(handle);
    return session == nullptr ? VI_ERROR_INV_OBJECT
                              : session->WaitOnEvent(inEventType, timeout, outEventType);
}

} // namespace zep
