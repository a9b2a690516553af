# The reference pages of docs/ that the man page and the Windows packages'
# settings reference are made from, in their order there.
set(TESMIRA_MAN_PAGES settings.md log.md metrics.md exit-codes.md drivers.md service.md)
set(TESMIRA_WINDOWS_PAGES settings.md log.md metrics.md exit-codes.md)
