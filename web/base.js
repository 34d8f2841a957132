<!-- stub: being written -->
