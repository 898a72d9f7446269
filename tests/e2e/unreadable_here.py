"""Sources that Linux, or a Wine prefix, cannot give: the Prefetch folder, the change
journal, the Windows event logs, the registry and the service manager. Each step says so in an error that
starts with one of these prefixes; the step's own whole run checks the exact text."""

PREFIXES = ("Prefetch: ", "Kosz i usunięte pliki: USN", "Dziennik zdarzeń: ", "Rejestr systemu: ", "Usługi i sesja: ")


def other_errors(errors):
    """The errors that are not about an unreadable source."""
    return [e for e in errors if not e.startswith(PREFIXES)]
