"""Command handlers, one module per command family (loaded automatically)."""
