#pragma once

class Diagnostics;
class PointBroker;
class QQmlEngine;
class ReceiverSettings;
class RemoteDb;
class VideoReceiver;

/// The services the documents reach by name. None is owned here.
struct Services
{
    ReceiverSettings *settings = nullptr;
    VideoReceiver *receiver = nullptr;
    RemoteDb *remoteDb = nullptr;
    PointBroker *pointBroker = nullptr;
    Diagnostics *diagnostics = nullptr; // the settings dialog's «О программе»
};

/// Publishes the services on engine's root context as "settings", "receiver", "remoteDb",
/// "pointBroker" and "diagnostics", and hands the receiver's image provider to engine as "remoteimage";
/// the engine owns the provider from then on. A null service is left out, for tests that
/// load a single document needing only some of them.
void publishServices(QQmlEngine &engine, const Services &services);
