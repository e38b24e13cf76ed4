"""The package-manager manifest's published schema (manifest-schema/), for the tests:
the messages of every place a manifest file breaks it."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def errors(kind, document):
    """kind: version, installer or defaultLocale. The version schema is written for
    JSON Schema draft 7, the other two for draft 2020-12."""
    import jsonschema
    with open(os.path.join(HERE, "manifest-schema", "manifest.%s.1.6.0.json" % kind)) as f:
        schema = json.load(f)
    cls = jsonschema.Draft7Validator if kind == "version" else jsonschema.Draft202012Validator
    return [e.message for e in cls(schema).iter_errors(document)]
