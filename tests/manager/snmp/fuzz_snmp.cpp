// Datagrams from anybody on the network: read as SNMP requests and answered by an agent whose
// communities the corpus knows, so that the answer path runs too.
#include "manager/snmp/snmpagent.h"
#include "manager/snmp/snmpmessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SNMP* agent = [] {
        auto* a = new SNMP;
        for (uint id : { 2u, 3u, 4u, 5u, 7u })
            a->addVariable(id, true);
        a->addVariable(6, false);
        a->setCommunities("public", "private");
        a->setVB(SNMP::kVarDescription, "BrenvaManager");
        QObject::connect(a, &SNMP::getValue, [a](uint n, uint id) {
            if (id == 5)
                a->setVB(5, n % 2 ? "odd" : "");
        });
        return a;
    }();
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto r = snmpmsg::parseRequest(datagram)) {
        snmpmsg::buildResponse(r->community, r->requestId, r->bindings);
        snmpmsg::buildResponse(r->community, r->requestId, r->bindings, snmpmsg::kGenErr, 1, r->version);
    }
    agent->answerDatagram(datagram);
    return 0;
}
